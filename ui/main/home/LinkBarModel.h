#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestro {

// The link field of the downloads tab.
class LinkBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool showClear READ showClear NOTIFY textChanged)
public:
    struct Actions {
        std::function<void(const QString &url)> analyze; // not awaited
        std::function<void()> clearAnalysis;
    };

    explicit LinkBarModel(Actions actions, QObject *parent = nullptr);
    // Actions made after the field (those on the add flow the window builds).
    void setActions(Actions actions) { m_actions = std::move(actions); }

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool showClear() const { return !m_text.isEmpty(); }

    // Fetch and Enter: the trimmed text, when anything is left, goes to the
    // analysis; the field keeps the text as typed. True when one started.
    Q_INVOKABLE bool analyze();
    // The clear button: empties the field and forgets the last outcome.
    Q_INVOKABLE void clear();
    // The error card's close button: forgets the outcome, keeps the text.
    Q_INVOKABLE void clearAnalysis()
    {
        if (m_actions.clearAnalysis)
            m_actions.clearAnalysis();
    }

signals:
    void textChanged();

private:
    Actions m_actions;
    QString m_text;
};

} // namespace kestro
