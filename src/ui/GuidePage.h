#pragma once

#include <QLabel>

// The guide page: the picture of the three steps, with a few words under each.
class GuidePage : public QLabel {
    Q_OBJECT
public:
    explicit GuidePage(QWidget* parent = nullptr);
};
