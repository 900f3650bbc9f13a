/*
 * Turns the build's configured base addresses into a start URL for each check site and uses each
 * URL's host as the menu name.
 */
#include "app/ui/detect_site.h"

#include "quorv/build_settings.h"

namespace quorv::app {
namespace {

// The base as configured, with the path joined without doubling the slash.
QUrl joined(const QString& base, const QString& path) {
    // Strips every trailing slash, so a base ending in two slashes joined with "/" still ends in a
    // single slash.
    QString text = base;
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return QUrl(text + path);
}

}  // namespace

DetectSites DetectSites::fromBuild() {
    return {QString::fromUtf8(build::kDetectSiteWhoer), QString::fromUtf8(build::kDetectSiteIpinfo),
            QString::fromUtf8(build::kDetectSitePing0)};
}

QUrl DetectSites::startUrl(DetectSite site) const {
    switch (site) {
        case DetectSite::whoer:
            return joined(whoer, QStringLiteral("/"));
        case DetectSite::ipinfo:
            return joined(ipinfo, QStringLiteral("/what-is-my-ip"));
        case DetectSite::ping0:
            return joined(ping0, QStringLiteral("/"));
        case DetectSite::cancel:
            break;
    }
    // cancel and any value outside the cases give an empty URL, whose host is empty too.
    return {};
}

QString DetectSites::displayName(DetectSite site) const {
    if (site == DetectSite::cancel) {
        return QStringLiteral("取消");
    }
    // The name comes from the start URL, so an empty base gives an empty name.
    return startUrl(site).host();
}

}  // namespace quorv::app
