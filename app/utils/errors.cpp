/*
 * Turns an exception's runtime type into a short, readable name for log lines by demangling it
 * with the C++ ABI helper.
 */
#include "app/utils/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quorv::app {

QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    // Namespaces say nothing to the reader of a log line.
    const qsizetype separator = name.lastIndexOf(QStringLiteral("::"));
    // Keeps the text after the last "::", so quorv::app::HttpError becomes HttpError. If
    // demangling fails, the mangled name is used instead.
    return separator >= 0 ? name.mid(separator + 2) : name;
}

}  // namespace quorv::app
