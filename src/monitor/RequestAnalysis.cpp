#include "monitor/RequestAnalysis.h"

const QString RequestAnalysis::SiteKeywords = QStringLiteral("*");

void RequestAnalysis::SetSites()
{
    if (SiteKeywords.size() != 1) {
        vSites = SiteKeywords.split(u',');
        nSites = int(vSites.size()) - 1;
    }
}

void RequestAnalysis::SetFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked)
{
    vFileTypes = monitoredFileTypes.split(u';');
    nFileTypes = int(vFileTypes.size()) - 1;
    bEnableVideoMonitor = enableSnifferChecked;
}
