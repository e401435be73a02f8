/*
 * Holds the typed link and passes its trimmed form to the callbacks it was given.
 */
#include "ui/main/home/LinkBarModel.h"

namespace kestro {

LinkBarModel::LinkBarModel(Actions actions, QObject *parent) : QObject(parent), m_actions(std::move(actions)) { }

void LinkBarModel::setText(const QString &text)
{
    // Without this test an equal text would notify the bindings again.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

bool LinkBarModel::analyze()
{
    const QString link = m_text.trimmed();
    if (link.isEmpty() || !m_actions.analyze)
        return false;
    m_actions.analyze(link);
    return true;
}

void LinkBarModel::clear()
{
    setText(QString());
    clearAnalysis();
}

} // namespace kestro
