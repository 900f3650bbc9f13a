#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorv::app {

// An "sdwan://" import string handed to the client on its command line, as the desktop's link
// handler starts it. It is only ever put into the import dialog for the user to confirm: nothing
// named in it is opened.
namespace import_link {

inline constexpr const char* kScheme = "sdwan://";
// Far above any real account string, and small enough for a one-line hand-over.
inline constexpr qsizetype kMaxLength = 4096;

// Why text is not an import link (another scheme or none, too long, a character other than
// printable ASCII); empty when it is one. The reason never quotes the text: it may hold a
// password.
QString refusal(const QString& text);

// The first import link among the arguments; ignored(reason) for every other argument.
std::optional<QString> find(const QStringList& arguments,
                            const std::function<void(const QString& reason)>& ignored);

}  // namespace import_link
}  // namespace quorv::app
