/*
 * Mirrors two options, the limit and its on/off flag, in one checkable QAction and saves the
 * user's clicks back. optionsChanged rebuilds the action's enabled state, check mark, text and tip
 * from the store. It runs at construction and whenever the store reports a change to either key.
 * toggled saves the new flag; when saving fails it redraws from the store and emits saveFailed
 * with the store's error.
 */
#include "ui/SpeedLimitSwitch.h"

#include "settings/OptionsStore.h"

#include <QAction>

SpeedLimitSwitch::SpeedLimitSwitch(OptionsStore& options, QObject* parent)
    : QObject(parent), m_options(options), m_action(new QAction(this)) {
    m_action->setObjectName(QStringLiteral("mnuSpeedLimit"));
    m_action->setCheckable(true);
    // triggered, not toggled: only the user's click is saved, not the state shown from options.
    connect(m_action, &QAction::triggered, this, &SpeedLimitSwitch::toggled);
    connect(&m_options, &OptionsStore::changed, this, [this](const Options::KeySet& keys) {
        if (keys.contains(Options::SpeedLimit) || keys.contains(Options::SpeedLimitOn))
            optionsChanged();
    });
    optionsChanged();
}

void SpeedLimitSwitch::optionsChanged() {
    const Options& o = m_options.current();
    const int limit = o.number(Options::SpeedLimit);
    m_action->setEnabled(limit > 0);
    // A limit of 0 or less unchecks and disables the action, whatever the flag says.
    m_action->setChecked(limit > 0 && o.speedLimitOn());
    if (limit > 0) {
        m_action->setText(QStringLiteral("Limit download speed (%1 KiB/s)").arg(limit));
        m_action->setToolTip(QStringLiteral("All downloads together take at most %1 KiB/s; the "
                                            "limit is set in Options, Download page")
                                 .arg(limit));
    } else {
        m_action->setText(QStringLiteral("Limit download speed (no limit set)"));
        m_action->setToolTip(
            QStringLiteral("Set a limit in Options, Download page: \"Limit download speed to\""));
    }
}

void SpeedLimitSwitch::toggled(bool on) {
    if (!m_options.saveOne(Options::SpeedLimitOn, on)) {
        // Shown as it really is: the saved state still holds.
        optionsChanged();
        emit saveFailed(m_options.error());
    }
}
