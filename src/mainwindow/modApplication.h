#pragma once

namespace velquin {

// Names the running program: where its files live (the application data folder)
// and what message boxes without a caption of their own carry. No display name is
// set: the toolkit would append it to every window's title bar.
void SetApplicationIdentity();

} // namespace velquin
