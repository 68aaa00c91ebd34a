/*
 * Checks that icons can be had by key and show something. Each key is drawn at 16 pixels and its
 * pixels are searched for one that is not fully transparent, since an icon can exist and still
 * paint nothing. A second test looks at the system theme in use after the first icon request.
 */
#include "platform/widgets/IconSet.h"

#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace velquin {
namespace {

// The conversion gives every pixel an alpha value, whatever format the pixmap had. An empty image
// has no rows and so counts as blank.
bool paintsSomething(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

TEST(IconSet, EveryKeyPaintsAt16Pixels)
{
    const QStringList keys{"dir",     "file",           "dll",          "web",
                           "Connect", "Disconnect",     "Stop",         "Refresh",
                           "Site",    "Transfer",       "Download",     "Upload",
                           "CreateDirectory", "Delete", "Rename",       "View Large Icons",
                           "View Small Icons", "View List", "View Details", "Zip",
                           "Unzip",   "Open",           "Dlocal",       "Auto",
                           "Exit",    "Up",             "app"};
    for (const QString& key : keys) {
        // Names the key in each failure message inside the loop.
        SCOPED_TRACE(key.toStdString());
        const QIcon icon = IconSet::get(key);
        ASSERT_FALSE(icon.isNull());
        const QPixmap small = icon.pixmap(16, 16);
        EXPECT_EQ(small.size(), QSize(16, 16));
        EXPECT_TRUE(paintsSomething(small));
    }
    EXPECT_EQ(IconSet::get("app").pixmap(128, 128).size(), QSize(128, 128)) << "the window manager wants it large";
    // An unknown key gives a null icon, so the null check in the loop can tell a missing key.
    EXPECT_TRUE(IconSet::get("no such key").isNull());
}

TEST(IconSet, DebianThemeIconsLoadWithoutADesktopSession)
{
    if (!QFileInfo::exists("/usr/share/icons/Adwaita/index.theme"))
        GTEST_SKIP() << "no Adwaita theme here";
    // The icon is not needed: a theme has to be set once this call has returned.
    IconSet::get("dir");
    EXPECT_FALSE(QIcon::themeName().isEmpty());
    // In the icon theme standard, hicolor is the fallback theme.
    EXPECT_NE(QIcon::themeName(), "hicolor");
    // Adwaita's coloured icons are PNG files, which Qt reads without plugins.
    EXPECT_TRUE(paintsSomething(QIcon::fromTheme("folder").pixmap(16, 16)));
}

} // namespace
} // namespace velquin
