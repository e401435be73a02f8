// A small launch of its own for the single-instance tests: claims the
// instance in FOLDER; the first one prints "first" and then every forwarded
// list as one JSON line, a later one forwards its arguments and exits.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    const QString folder = args.takeFirst();
    kestro::SingleInstance::Limits limits;
    if (qEnvironmentVariableIsSet("KESTRO_CONNECT_MS"))
        limits.connectFor = std::chrono::milliseconds(qEnvironmentVariableIntValue("KESTRO_CONNECT_MS"));
    if (qEnvironmentVariableIsSet("KESTRO_CONFIRM_MS"))
        limits.confirmFor = std::chrono::milliseconds(qEnvironmentVariableIntValue("KESTRO_CONFIRM_MS"));
    kestro::SingleInstance instance(folder, QStringLiteral("kestro_single_instance"), limits);
    QString error;
    switch (instance.claim(args, &error)) {
    case kestro::SingleInstance::Role::forwarded:
        return 0;
    case kestro::SingleInstance::Role::failed:
        std::fprintf(stderr, "instance_probe: %s\n", qPrintable(error));
        return 1;
    case kestro::SingleInstance::Role::first:
        break;
    }
    std::printf("first\n");
    std::fflush(stdout);
    QObject::connect(&instance, &kestro::SingleInstance::argumentsReceived, [](const QStringList &received) {
        std::printf("%s\n", kestro::InstanceMessage::encode(received).constData());
        std::fflush(stdout);
    });
    return app.exec();
}
