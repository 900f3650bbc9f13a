#include "host/window/font_warm_up.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextLayout>

namespace quorv::host {

#ifndef _WIN32
namespace {

// The font list, then one line in the default font with the characters the first page uses, so
// that the fallback font for Chinese is looked up and kept by the font database.
void warmFonts() {
    QFontDatabase::families();
    QTextLayout layout(QStringLiteral("连接 Quorvdesk 0123456789 KB/s"), QFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

}  // namespace

FontWarmUp::FontWarmUp() : thread_(warmFonts) {}
#else
FontWarmUp::FontWarmUp() = default;
#endif

FontWarmUp::~FontWarmUp() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace quorv::host
