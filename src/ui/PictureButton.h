#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A button drawn from four pictures (normal, hover, pressed, disabled); while Checked it
// keeps its pressed picture.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    // Loads skin/<name>_normal.png and its siblings from the current folder; a missing
    // picture leaves a plain drawn face.
    PictureButton(const QString& skinName, const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_pictures[4];
    bool m_hover = false;
};
