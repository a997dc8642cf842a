#pragma once
// A file manager for tests of showing items, served on a private session bus at
// /org/freedesktop/FileManager1: it records every call it gets ("Interface.Member uri… [startup
// id]") and answers it empty. Register it on a connection of its own, then take the name
// "org.freedesktop.FileManager1".

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <string>
#include <vector>

namespace vistel::test {

class RecordingFileManager : public QDBusVirtualObject {
public:
    std::vector<std::string> shown;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::string line = message.interface().toStdString() + "." + message.member().toStdString();
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 2) {
            for (const QString& uri : arguments[0].toStringList())
                line += " " + uri.toStdString();
            line += " [" + arguments[1].toString().toStdString() + "]";
        }
        shown.push_back(line);
        connection.send(message.createReply());
        return true;
    }
};

} // namespace vistel::test
