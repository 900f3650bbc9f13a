#pragma once

#include <QString>
#include <QUrl>

#include <array>

namespace quorv::app {

// The IP-check sites, in menu order; cancel only closes the menu.
enum class DetectSite { whoer, ipinfo, ping0, cancel };

// Where each site lives. The defaults are this build's settings; tests point them elsewhere.
struct DetectSites {
    QString whoer;
    QString ipinfo;
    QString ping0;

    static DetectSites fromBuild();

    // The start page: the site's root, for ipinfo its "/what-is-my-ip" page. Empty for cancel.
    QUrl startUrl(DetectSite site) const;
    // The site's domain name; "取消" for cancel.
    QString displayName(DetectSite site) const;
};

inline constexpr std::array<DetectSite, 4> kDetectSiteMenu = {
    DetectSite::whoer, DetectSite::ipinfo, DetectSite::ping0, DetectSite::cancel};

}  // namespace quorv::app
