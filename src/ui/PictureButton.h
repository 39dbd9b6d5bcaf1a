#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A button drawn from four pictures (normal, hover, pressed, disabled); while Checked it
// keeps its pressed picture. Each picture may come with a twice-as-large "@2x" sibling, drawn
// instead on screens of a higher device pixel ratio so the pictogram stays sharp.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    // Loads skin/<name>_normal.png, skin/<name>_normal@2x.png and their siblings from the
    // current folder; a missing picture leaves a plain drawn face.
    PictureButton(const QString& skinName, const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum State { Normal, Hover, Pressed, Disabled, StateCount };

    State state() const;
    // The picture of a state for the given device pixel ratio, null when there is none.
    QPixmap picture(State state, qreal devicePixelRatio) const;

    QPixmap m_pictures[StateCount];
    QPixmap m_doublePictures[StateCount];
    bool m_hover = false;
};
