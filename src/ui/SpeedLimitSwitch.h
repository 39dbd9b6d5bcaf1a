#pragma once

#include <QObject>

class QAction;
class OptionsStore;

// The switch that turns the global speed limit on and off: one checkable action, shown in the
// tray menu and as a button of the main window. Its state is saved at once, so the next start
// keeps it. While no limit is set in the options there is nothing to switch: it is off and says
// where the limit is set.
class SpeedLimitSwitch : public QObject {
    Q_OBJECT
public:
    explicit SpeedLimitSwitch(OptionsStore& options, QObject* parent = nullptr);

    QAction* action() const { return m_action; }

signals:
    // The state could not be saved (the options file cannot be written).
    void saveFailed(const QString& text);

private:
    void optionsChanged();
    void toggled(bool on);

    OptionsStore& m_options;
    QAction* m_action;
};
