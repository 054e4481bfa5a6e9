#pragma once

#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace pegwillow {

class AppDelegate;

// The running instance's line on the session bus (interface app.pegwillow.Line at /app/pegwillow, described
// by app.pegwillow.Line.xml). Exported before the bus name is taken, so that no call finds the name without
// the object; calls are answered from the event loop, which runs only once the controller has launched.
class ControlAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/app/pegwillow");

    explicit ControlAdaptor(QObject* parent = nullptr);

    // Exports this object with its generated adaptor on the session bus; false when that fails.
    bool exportOnSessionBus();
    void setDelegate(AppDelegate* delegate);
    // The process ends through this (the application's quit, so that the quit path runs); replaced by tests.
    std::function<void()> quit;

public slots:
    void Toggle();
    void Show();
    void Hide();
    bool Hang(const QStringList& paths, QString& reason);
    bool HangImage(const QByteArray& bytes, QString& reason);
    QStringList List();
    bool Copy(int index);
    QStringList Search(const QStringList& words, QList<qlonglong>& dates, QStringList& lines);
    void Clear();
    void Quit();

signals:
    void Changed();

private:
    // False, with the call answered by an error, when the caller is another user or nothing is launched yet.
    bool accepted();

    QPointer<AppDelegate> delegate_;
    QMetaObject::Connection itemsConnection_;
};

} // namespace pegwillow
