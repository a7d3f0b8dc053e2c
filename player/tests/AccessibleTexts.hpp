#pragma once
// Reading what a program's window says through the desktop's accessibility service (AT-SPI
// over D-Bus), as a screen reader reads it: a session bus of the test's own, the
// accessibility bus it starts on demand, and the tree of accessible objects the program's
// toolkit publishes there, with each object's role, name and place on the screen.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>

namespace vistrel::accessibletests {

// One accessible object: the bus name of its program and its object path.
struct AccessibleRef {
    QString service;
    QDBusObjectPath path;
};

}  // namespace vistrel::accessibletests

Q_DECLARE_METATYPE(vistrel::accessibletests::AccessibleRef)

namespace vistrel::accessibletests {

inline QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleRef& ref) {
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleRef& ref) {
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

// The role numbers of the service's interface that these tests look for.
inline constexpr unsigned kRoleLabel = 29;

// A D-Bus session bus of the test's own (dbus-daemon, ended with the object), with the
// desktop's accessibility switched on in it as an assistive tool switches it on.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& runtimeFolder) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
        daemon_.setProcessEnvironment(environment);
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1"});
        if (!daemon_.waitForStarted(10'000)) return;
        while (address_.isEmpty() && daemon_.state() == QProcess::Running && daemon_.waitForReadyRead(10'000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) return;
        name_ = "private-session-" + QUuid::createUuid().toString(QUuid::Id128);
        const QDBusConnection bus = QDBusConnection::connectToBus(address_, name_);
        if (!bus.isConnected()) return;
        // What a screen reader does when it starts: the accessibility service's switch.
        QDBusMessage enable = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                             "org.freedesktop.DBus.Properties", "Set");
        enable << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        enabled_ = bus.call(enable, QDBus::Block, 20'000).type() == QDBusMessage::ReplyMessage;
        QDBusMessage where =
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        const QDBusMessage reply = bus.call(where, QDBus::Block, 20'000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        accessibilityName_ = name_ + "-a11y";
        accessibility_ = QDBusConnection::connectToBus(reply.arguments().first().toString(), accessibilityName_);
    }
    ~PrivateSessionBus() {
        if (accessibility_) QDBusConnection::disconnectFromBus(accessibilityName_);
        if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
        if (daemon_.state() == QProcess::NotRunning) return;
        // The accessibility bus launcher it started ends when this bus goes.
        daemon_.terminate();
        if (!daemon_.waitForFinished(5'000)) {
            daemon_.kill();
            daemon_.waitForFinished(5'000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Whether the bus runs with accessibility on and its accessibility bus is reachable.
    bool ready() const { return enabled_ && accessibility_ && accessibility_->isConnected(); }
    // For the environment of the programs started on it (DBUS_SESSION_BUS_ADDRESS).
    QString address() const { return address_; }
    const QDBusConnection& accessibilityBus() const { return *accessibility_; }

private:
    QProcess daemon_;
    QString address_;
    QString name_;
    QString accessibilityName_;
    bool enabled_ = false;
    std::optional<QDBusConnection> accessibility_;
};

// The accessible tree on an accessibility bus.
class AccessibleTree {
public:
    explicit AccessibleTree(const QDBusConnection& bus) : bus_(bus) {
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
    }

    QList<AccessibleRef> children(const AccessibleRef& of) const {
        const QDBusMessage reply = call(of, "org.a11y.atspi.Accessible", "GetChildren", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QList<AccessibleRef>>(reply.arguments().first());
    }
    std::optional<unsigned> role(const AccessibleRef& of) const {
        const QDBusMessage reply = call(of, "org.a11y.atspi.Accessible", "GetRole", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().first().toUInt();
    }
    std::optional<QString> name(const AccessibleRef& of) const {
        const QDBusMessage reply = call(of, "org.freedesktop.DBus.Properties", "Get",
                                        {QString("org.a11y.atspi.Accessible"), QString("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
    }
    // Where the object is on the screen.
    std::optional<QRect> extents(const AccessibleRef& of) const {
        const QDBusMessage reply = call(of, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0u)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return QRect(x, y, width, height);
    }

    // The programs the registry knows, by their application name.
    std::optional<AccessibleRef> application(const QString& applicationName) const {
        const AccessibleRef desktop{"org.a11y.atspi.Registry", QDBusObjectPath("/org/a11y/atspi/accessible/root")};
        for (const AccessibleRef& app : children(desktop))
            if (name(app) == applicationName) return app;
        return std::nullopt;
    }

    // The first object under root, depth first, that the test accepts (at most `limit`
    // objects are visited).
    std::optional<AccessibleRef> find(const AccessibleRef& root, const std::function<bool(const AccessibleRef&)>& accept,
                                      int limit = 4000) const {
        QList<AccessibleRef> pending{root};
        int visited = 0;
        while (!pending.isEmpty() && visited++ < limit) {
            const AccessibleRef next = pending.takeFirst();
            if (accept(next)) return next;
            const QList<AccessibleRef> below = children(next);
            for (qsizetype i = below.size(); i-- > 0;) pending.prepend(below[i]);
        }
        return std::nullopt;
    }

private:
    QDBusMessage call(const AccessibleRef& of, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(of.service, of.path.path(), interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, 5'000);
    }

    QDBusConnection bus_;
};

}  // namespace vistrel::accessibletests
