/*
 * Builds the guide page as a label that shows the guide picture. Three step texts and a heading
 * are laid over it at fixed pixel positions.
 */
#include "ui/GuidePage.h"

GuidePage::GuidePage(QWidget* parent) : QLabel(parent) {
    // The style sheet's selector matches this object name, so only this label gets the white
    // background.
    setObjectName(QStringLiteral("ImgGUIDE"));
    setPixmap(QPixmap(QStringLiteral("skin/guide.png")));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStyleSheet(QStringLiteral("QLabel#ImgGUIDE { background: white; }"));
    const char* const steps[] = {
        "1. Play a video or a song in your browser. Tessaly watches its traffic for media "
        "files (HTTPS pages through the browser extension: see Sites).",
        "2. A file found is offered: choose format, folder and name, then Download. Add an "
        "address yourself with New download (Ctrl+N), a paste or a dropped link.",
        "3. The file downloads in the Download page's list. Select rows to start, stop or "
        "delete them; Enter opens a finished file."};
    // Under the three boxes of the picture.
    for (int i = 0; i < 3; ++i) {
        // The step texts are UTF-8 literals and are decoded as such.
        auto* text = new QLabel(QString::fromUtf8(steps[i]), this);
        text->setObjectName(QStringLiteral("lblGuideStep%1").arg(i + 1));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Each text box is 220 pixels wide on a 240-pixel stride starting at x=20, so the boxes
        // sit at x=20, 260 and 500, all at y=236.
        text->setGeometry(20 + i * 240, 236, 220, 78);
        text->setStyleSheet(QStringLiteral("color: #333;"));
    }
    auto* heading = new QLabel(QStringLiteral("How Tessaly works"), this);
    heading->setObjectName(QStringLiteral("lblGuideTitle"));
    // The heading spans 660 pixels from x=40, across the top of the picture.
    heading->setGeometry(40, 24, 660, 30);
    heading->setStyleSheet(QStringLiteral("color: #2B55A8; font-size: 14pt; font-weight: bold;"));
}
