#pragma once

// The web engine tests run as root with the sandbox turned off in their
// environment; this takes that opt-in away for one scope, as a user who never
// set it would run the program.

#include <QByteArray>
#include <QList>

#include <unistd.h>

namespace kestro::test {

class WithoutSandboxOptIn {
public:
    WithoutSandboxOptIn()
        : m_disable(qgetenv("QTWEBENGINE_DISABLE_SANDBOX")), m_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
    {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        QList<QByteArray> kept;
        for (const QByteArray &flag : m_flags.split(' '))
            if (!flag.isEmpty() && flag != "--no-sandbox")
                kept << flag;
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' '));
    }
    ~WithoutSandboxOptIn()
    {
        if (m_disable.isNull())
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        else
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", m_disable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_flags);
    }
    WithoutSandboxOptIn(const WithoutSandboxOptIn &) = delete;
    WithoutSandboxOptIn &operator=(const WithoutSandboxOptIn &) = delete;

    // Only root meets the engine's refusal.
    static bool isRoot() { return ::geteuid() == 0; }

private:
    QByteArray m_disable;
    QByteArray m_flags;
};

} // namespace kestro::test
