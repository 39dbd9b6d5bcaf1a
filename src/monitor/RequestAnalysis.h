#pragma once

#include <QString>
#include <QStringList>

// State of the request analysis that the options shape: the site and file-type lists and
// the detection switch.
class RequestAnalysis {
public:
    // "*" means every site.
    static const QString SiteKeywords;

    bool bEnableVideoMonitor = false;
    QStringList vSites;
    int nSites = -1;
    QStringList vFileTypes;
    int nFileTypes = -1;
    QString LastURL;

    void SetSites();
    // Splits the monitored types at ";" and takes the detection switch from the tray entry.
    void SetFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked);
};
