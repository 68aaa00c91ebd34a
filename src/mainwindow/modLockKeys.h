#pragma once

namespace velquin {

// The lock keys the status bar shows, in panel order.
enum class LockKey { Caps, Num, Insert, Scroll };

// What the platform says about a lock key: on, off, or nothing at all.
enum class LockState { Unknown, Off, On };

// Asks the window system for a lock key's indicator. Insert has no indicator
// anywhere, and platforms without one (no X server) answer Unknown.
LockState ReadLockKey(LockKey key);

} // namespace velquin
