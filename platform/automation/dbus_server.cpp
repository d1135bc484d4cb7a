#include "platform/automation/dbus_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QPointer>
#include <QTimer>

namespace dra::automation {

namespace {

const char kProperties[] = "org.freedesktop.DBus.Properties";

QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* Signature(ValueType t) {
  switch (t) {
    case ValueType::Int32: return "i";
    case ValueType::Int16: return "n";
    case ValueType::Double: return "d";
    case ValueType::Bool: return "b";
    case ValueType::String: return "s";
    case ValueType::Array: return "av";
    case ValueType::Empty: return "";
  }
  return "";
}

QVariant ToQt(const Value& v) {
  switch (v.type) {
    case ValueType::Int32: return QVariant::fromValue(static_cast<int>(v.i));
    case ValueType::Int16: return QVariant::fromValue(static_cast<short>(v.i));
    case ValueType::Double: return QVariant::fromValue(v.d);
    case ValueType::Bool: return QVariant::fromValue(v.i != 0);
    case ValueType::String: return QVariant::fromValue(Q(v.s));
    case ValueType::Array: {
      QList<int> bounds;
      for (const SafeBound& b : v.array.Bounds()) bounds << b.Lower << static_cast<int>(b.Count);
      QVariantList out;
      out << QVariant::fromValue(bounds);
      switch (v.array.Type()) {
        case VarType::Double: out << QVariant::fromValue(QList<double>(v.array.Doubles().begin(), v.array.Doubles().end())); break;
        case VarType::Int32: out << QVariant::fromValue(QList<int>(v.array.Ints().begin(), v.array.Ints().end())); break;
        case VarType::Byte:
          out << QVariant::fromValue(QByteArray(reinterpret_cast<const char*>(v.array.Bytes().data()),
                                                static_cast<qsizetype>(v.array.Bytes().size())));
          break;
        case VarType::Empty: out << QVariant::fromValue(QList<int>()); break;
      }
      return QVariant::fromValue(out);
    }
    case ValueType::Empty: return {};
  }
  return {};
}

Value FromQt(QVariant q) {
  if (q.userType() == qMetaTypeId<QDBusVariant>()) q = q.value<QDBusVariant>().variant();
  switch (q.userType()) {
    case QMetaType::Int: return Value::Int32(q.toInt());
    case QMetaType::UInt: {
      const unsigned u = q.toUInt();
      Value v;
      v.type = ValueType::Int32;
      v.i = u;  // out of range for Int32 parameters unless it fits
      return v;
    }
    case QMetaType::Short: return Value::Int16(static_cast<std::int16_t>(q.toInt()));
    case QMetaType::UShort:
    case QMetaType::UChar: return Value::Int32(q.toInt());
    case QMetaType::LongLong: {
      Value v;
      v.type = ValueType::Int32;
      v.i = q.toLongLong();
      return v;
    }
    case QMetaType::Double: return Value::Double(q.toDouble());
    case QMetaType::Bool: return Value::Bool(q.toBool());
    case QMetaType::QString: return Value::String(q.toString().toStdString());
    default: return Value{};  // not a type any member takes
  }
}

std::string Escape(const std::string& s) { return s; }  // member names are plain identifiers

}  // namespace

class ObjectNode;

struct DBusServer::Impl {
  ServerSpec spec;
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::unique_ptr<QDBusVirtualObject> root;
  std::map<std::string, ObjectNode*> objects;  // by path
  std::unique_ptr<QDBusServiceWatcher> watcher;
  int next = 1;
  bool hadObject = false;
  DBusServer* self = nullptr;
  std::unique_ptr<QTimer> firstObject;  // EndWhenUnused
  std::unique_ptr<QTimer> busCheck;

  QString InterfaceXml(bool withMembers) const;
  void Release(const std::string& path);
  void ReleaseAllOf(const QString& owner);
  QDBusMessage Error(const QDBusMessage& m, const CallResult& r) const;
};

// One automation object at its path.
class ObjectNode : public QDBusVirtualObject {
 public:
  ObjectNode(DBusServer::Impl& server, std::string path, std::unique_ptr<AutomationObject> obj, QString owner)
      : server_(server), path_(std::move(path)), obj_(std::move(obj)), owner_(std::move(owner)) {
    obj_->raise = [this](const std::string& name, const std::vector<Value>& args) {
      QDBusMessage s = QDBusMessage::createSignal(Q(path_), Q(server_.spec.interfaceName), Q(name));
      QVariantList list;
      for (const Value& v : args) list << ToQt(v);
      s.setArguments(list);
      server_.bus.send(s);
    };
  }
  ~ObjectNode() override {
    if (obj_) obj_->raise = nullptr;
  }
  const QString& Owner() const { return owner_; }
  // The object goes: its events are cleared and it is freed (with whatever it holds).
  void Drop() {
    if (obj_) obj_->raise = nullptr;
    obj_.reset();
  }

  QString introspect(const QString&) const override { return server_.InterfaceXml(true); }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (!obj_) return false;
    const std::string member = m.member().toStdString();
    const QVariantList in = m.arguments();
    if (m.interface() == kProperties) {
      if (member == "Get" && in.size() == 2) return Reply(m, c, in[1].toString().toStdString(), kPropertyGet, {}, true);
      if (member == "Set" && in.size() == 3)
        return Reply(m, c, in[1].toString().toStdString(), kPropertyPut, {FromQt(in[2])}, true);
      if (member == "GetAll") {
        QVariantMap all;
        for (const Member& mm : obj_->Members().All()) {
          if (mm.method) continue;
          CallResult r = obj_->Invoke(mm.dispid, kPropertyGet, {});
          if (r.ok() && r.value.type != ValueType::Empty) all.insert(Q(mm.name), ToQt(r.value));
        }
        c.send(m.createReply(QVariant::fromValue(all)));
        return true;
      }
      c.send(m.createErrorReply(QDBusError::UnknownMethod, "unknown Properties call"));
      return true;
    }
    if (!m.interface().isEmpty() && m.interface() != Q(server_.spec.interfaceName)) return false;
    if (member == "Release") {
      c.send(m.createReply());
      server_.Release(path_);
      return true;
    }
    if (member == "Invoke") {
      // The arguments are an array of variants: any other type (ai, ad, a struct, ...) is
      // refused before it is read.
      QVariantList items;
      bool ok = in.size() == 3 && in[0].userType() == QMetaType::Int && in[1].userType() == QMetaType::Int;
      if (ok && in[2].userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument raw = in[2].value<QDBusArgument>();
        ok = raw.currentSignature() == QLatin1String("av");
        if (ok) raw >> items;
      } else if (ok) {
        ok = in[2].userType() == QMetaType::QVariantList;
        if (ok) items = in[2].toList();
      }
      if (!ok) {
        c.send(m.createErrorReply(QDBusError::InvalidArgs, "Invoke takes (i dispid, i kind, av args)"));
        return true;
      }
      std::vector<Value> args;
      for (const QVariant& v : items) args.push_back(FromQt(v));
      const CallResult r = obj_->Invoke(in[0].toInt(), in[1].toInt(), args);
      if (!r.ok()) {
        c.send(server_.Error(m, r));
        return true;
      }
      QVariantList out;
      if (r.value.type != ValueType::Empty) out << ToQt(r.value);
      c.send(m.createReply(QVariant::fromValue(out)));
      return true;
    }
    std::vector<Value> args;
    for (const QVariant& v : in) args.push_back(FromQt(v));
    return Reply(m, c, member, kMethod, args, false);
  }

 private:
  bool Reply(const QDBusMessage& m, const QDBusConnection& c, const std::string& name, int kind,
             const std::vector<Value>& args, bool property) {
    const Member* mm = obj_->Members().ByName(name);
    if (!mm || mm->method == property) {
      c.send(m.createErrorReply(property ? QDBusError::UnknownProperty : QDBusError::UnknownMethod,
                                Q("no member " + name)));
      return true;
    }
    const CallResult r = obj_->Invoke(mm->dispid, kind, args);
    if (!r.ok()) {
      c.send(server_.Error(m, r));
      return true;
    }
    if (r.value.type == ValueType::Empty) c.send(m.createReply());
    else if (property) c.send(m.createReply(QVariant::fromValue(QDBusVariant(ToQt(r.value)))));
    else c.send(m.createReply(ToQt(r.value)));
    return true;
  }

  DBusServer::Impl& server_;
  std::string path_;
  std::unique_ptr<AutomationObject> obj_;
  QString owner_;
};

namespace {

class RootNode : public QDBusVirtualObject {
 public:
  explicit RootNode(DBusServer::Impl& s) : s_(s) {}
  QString introspect(const QString&) const override { return s_.InterfaceXml(false); }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override;

 private:
  DBusServer::Impl& s_;
};

}  // namespace

QString DBusServer::Impl::InterfaceXml(bool withMembers) const {
  std::string x = "<interface name=\"" + spec.interfaceName + "\">\n";
  if (!withMembers) {
    x += "<method name=\"CreateObject\"><arg name=\"path\" type=\"o\" direction=\"out\"/></method>\n";
    x += "<method name=\"CreateDetachedObject\"><arg name=\"path\" type=\"o\" direction=\"out\"/></method>\n";
  } else {
    if (spec.members)
      for (const Member& m : spec.members->All()) {
        if (m.method) {
          x += "<method name=\"" + Escape(m.name) + "\">";
          for (std::size_t k = 0; k < m.params.size(); ++k) {
            const std::string name = k < m.paramNames.size() ? m.paramNames[k] : "a" + std::to_string(k + 1);
            x += "<arg name=\"" + Escape(name) + "\" type=\"" + Signature(m.params[k]) + "\" direction=\"in\"/>";
          }
          if (m.type != ValueType::Empty)
            x += std::string("<arg name=\"Value\" type=\"") + Signature(m.type) + "\" direction=\"out\"/>";
          x += "</method>\n";
        } else {
          x += "<property name=\"" + Escape(m.name) + "\" type=\"" + Signature(m.type) + "\" access=\"" +
               (m.writable ? "readwrite" : "read") + "\"/>\n";
        }
      }
    x += "<method name=\"Invoke\"><arg name=\"dispid\" type=\"i\" direction=\"in\"/>"
         "<arg name=\"kind\" type=\"i\" direction=\"in\"/><arg name=\"args\" type=\"av\" direction=\"in\"/>"
         "<arg name=\"result\" type=\"av\" direction=\"out\"/></method>\n";
    x += "<method name=\"Release\"/>\n";
    for (const EventSpec& e : spec.events) {
      x += "<signal name=\"" + e.name + "\">";
      for (std::size_t k = 0; k < e.args.size(); ++k) {
        const std::string name = k < e.argNames.size() ? e.argNames[k] : "a" + std::to_string(k + 1);
        x += "<arg name=\"" + Escape(name) + "\" type=\"" + Signature(e.args[k]) + "\"/>";
      }
      x += "</signal>\n";
    }
  }
  x += "</interface>\n";
  return Q(x);
}

QDBusMessage DBusServer::Impl::Error(const QDBusMessage& m, const CallResult& r) const {
  switch (r.error) {
    case ErrorKind::UnknownMember: return m.createErrorReply(QDBusError::UnknownMethod, Q(r.message));
    case ErrorKind::BadArgumentCount:
    case ErrorKind::BadArgumentType: return m.createErrorReply(QDBusError::InvalidArgs, Q(r.message));
    case ErrorKind::ReadOnly: return m.createErrorReply(QDBusError::PropertyReadOnly, Q(r.message));
    case ErrorKind::Released: return m.createErrorReply(QDBusError::UnknownObject, Q(r.message));
    default: return m.createErrorReply(Q(spec.errorName), Q(r.message));
  }
}

void DBusServer::Impl::Release(const std::string& path) {
  auto it = objects.find(path);
  if (it == objects.end()) return;
  ObjectNode* node = it->second;
  objects.erase(it);
  bus.unregisterObject(Q(path));
  const QString owner = node->Owner();
  node->Drop();
  node->deleteLater();
  bool ownerLeft = true;
  for (const auto& [p, n] : objects)
    if (n->Owner() == owner) ownerLeft = false;
  if (ownerLeft && watcher && !owner.isEmpty()) watcher->removeWatchedService(owner);
  if (objects.empty() && hadObject && self->onLastReleased) self->onLastReleased();
}

void DBusServer::Impl::ReleaseAllOf(const QString& owner) {
  std::vector<std::string> paths;
  for (const auto& [p, n] : objects)
    if (!owner.isEmpty() && n->Owner() == owner) paths.push_back(p);
  for (const std::string& p : paths) Release(p);
}

bool RootNode::handleMessage(const QDBusMessage& m, const QDBusConnection& c) {
  const bool bound = m.member() == "CreateObject";
  if ((!bound && m.member() != "CreateDetachedObject") ||
      (!m.interface().isEmpty() && m.interface() != Q(s_.spec.interfaceName)))
    return false;
  if (!s_.spec.factory) return false;
  const std::string path = s_.spec.rootPath + "/" + std::to_string(s_.next++);
  // A bound object goes with its creator's connection; a detached one only by Release (for
  // callers such as gdbus that use one connection per call).
  const QString owner = bound ? m.service() : QString();
  auto* node = new ObjectNode(s_, path, s_.spec.factory(), owner);
  if (!s_.bus.registerVirtualObject(Q(path), node, QDBusConnection::SingleNode)) {
    delete node;
    c.send(m.createErrorReply(QDBusError::Failed, "the object could not be registered"));
    return true;
  }
  s_.objects[path] = node;
  s_.hadObject = true;
  if (s_.firstObject) s_.firstObject->stop();
  if (!owner.isEmpty()) s_.watcher->addWatchedService(owner);
  c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(Q(path)))));
  return true;
}

DBusServer::DBusServer(ServerSpec spec) : impl_(std::make_unique<Impl>()) {
  impl_->spec = std::move(spec);
  impl_->self = this;
  qDBusRegisterMetaType<QList<int>>();
  qDBusRegisterMetaType<QList<double>>();
}

DBusServer::~DBusServer() {
  for (auto& [p, n] : impl_->objects) {
    impl_->bus.unregisterObject(Q(p));
    n->Drop();
    delete n;
  }
  impl_->objects.clear();
  if (impl_->root) impl_->bus.unregisterObject(Q(impl_->spec.rootPath));
}

bool DBusServer::Start(std::string* why) {
  Impl& d = *impl_;
  if (!d.bus.isConnected()) {
    if (why) *why = "no session bus: " + d.bus.lastError().message().toStdString();
    return false;
  }
  d.root = std::make_unique<RootNode>(d);
  if (!d.bus.registerVirtualObject(Q(d.spec.rootPath), d.root.get(), QDBusConnection::SingleNode)) {
    if (why) *why = "the root object could not be registered";
    return false;
  }
  d.watcher = std::make_unique<QDBusServiceWatcher>(QString(), d.bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(d.watcher.get(), &QDBusServiceWatcher::serviceUnregistered,
                   [&d](const QString& name) { d.ReleaseAllOf(name); });
  if (!d.bus.registerService(Q(d.spec.busName))) {
    if (why) *why = "the name " + d.spec.busName + " is taken: " + d.bus.lastError().message().toStdString();
    return false;
  }
  return true;
}

std::size_t DBusServer::ObjectCount() const { return impl_->objects.size(); }

void DBusServer::ReleaseAll() {
  Impl& d = *impl_;
  std::vector<std::string> paths;
  for (const auto& [p, n] : d.objects) paths.push_back(p);
  for (const std::string& p : paths) d.Release(p);
  // Not called from an object's own call: the released nodes can go now, before the loop ends.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (d.bus.isConnected() && !d.spec.busName.empty()) d.bus.unregisterService(Q(d.spec.busName));
}

void DBusServer::EndWhenUnused(int firstObjectMs, std::function<void()> end) {
  Impl& d = *impl_;
  d.firstObject = std::make_unique<QTimer>();
  d.firstObject->setSingleShot(true);
  // Qt's default (coarse) timer may fire up to 5 % early: the wait is a promised minimum.
  d.firstObject->setTimerType(Qt::PreciseTimer);
  QObject::connect(d.firstObject.get(), &QTimer::timeout, [&d, end] {
    if (!d.hadObject && end) end();
  });
  if (!d.hadObject) d.firstObject->start(firstObjectMs);
  // The connection reports no loss of its own to a program without a bus object for it: it is
  // looked at once a second.
  d.busCheck = std::make_unique<QTimer>();
  QObject::connect(d.busCheck.get(), &QTimer::timeout, [&d, end] {
    if (!d.bus.isConnected() && end) end();
  });
  d.busCheck->start(1000);
}

}  // namespace dra::automation
