/*
 * Checks that NotificationsModel lists the newest notification first, removes only what it lists
 * and hands out its rows through a single role. The tests read the rows back through data(), as a
 * view would, and compare them with the signals sent. In the add and remove tests a
 * QAbstractItemModelTester follows the model and turns any inconsistent change into a test
 * failure.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "notifications/notification.h"
#include "notifications/notificationsmodel.h"

class TestNotificationsModel : public QObject
{
    Q_OBJECT

private slots:
    void addPutsNewestFirst();
    void removeTakesOnlyListedRows();
    void data_data();
    void data();
    void childrenAndRoleNames();

private:
    static QList<Notification *> rows(const NotificationsModel &model);
};

QList<Notification *> TestNotificationsModel::rows(const NotificationsModel &model)
{
    QList<Notification *> result;
    // Goes through the public interface, so a wrong rowCount() or data() shows up in the tests
    // that compare this list.
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), Qt::UserRole).value<Notification *>();
    return result;
}

void TestNotificationsModel::addPutsNewestFirst()
{
    NotificationsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy length(&model, &NotificationsModel::lengthChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    Notification a, b, c;

    model.add(&a);
    model.add(&b);
    model.add(&c);

    QCOMPARE(rows(model), (QList<Notification *>{&c, &b, &a}));
    QCOMPARE(length.count(), 3);
    QCOMPARE(model.length(), 3);
    QCOMPARE(model.property("length").toInt(), 3);
    QCOMPARE(inserted.count(), 3);
    // The arguments are parent, first and last row. Each add has to insert exactly row 0 at the
    // top level.
    for (const QList<QVariant> &args : qAsConst(inserted)) {
        QVERIFY(!args.at(0).toModelIndex().isValid());
        QCOMPARE(args.at(1).toInt(), 0);
        QCOMPARE(args.at(2).toInt(), 0);
    }
}

void TestNotificationsModel::removeTakesOnlyListedRows()
{
    NotificationsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Notification a, b, c;
    model.add(&a);
    model.add(&b);
    model.add(&c);
    QSignalSpy length(&model, &NotificationsModel::lengthChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // The rows are c, b, a at this point, so b is row 1 and the removed range is 1 to 1.
    QVERIFY(model.remove(&b));
    QCOMPARE(rows(model), (QList<Notification *>{&c, &a}));
    QCOMPARE(length.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 1);
    QCOMPARE(removed.first().at(2).toInt(), 1);

    // A notification no longer listed gives false and no signal. The object itself is still alive,
    // as remove only takes it off the list.
    QVERIFY(!model.remove(&b));
    QCOMPARE(length.count(), 1);
    QCOMPARE(removed.count(), 1);

    QVERIFY(model.remove(&c));
    QVERIFY(model.remove(&a));
    QCOMPARE(model.length(), 0);
    QCOMPARE(length.count(), 3);
}

void TestNotificationsModel::data_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("valid");
    QTest::newRow("data role") << 0 << int(Qt::UserRole) << true;
    QTest::newRow("second row") << 1 << int(Qt::UserRole) << true;
    // Qt::UserRole is 256, so the next role is 257, which the model does not know.
    QTest::newRow("role 257") << 0 << int(Qt::UserRole) + 1 << false;
    QTest::newRow("display role") << 0 << int(Qt::DisplayRole) << false;
    // Two notifications give the rows 0 and 1. Index 2 is invalid and has to yield an invalid
    // value.
    QTest::newRow("row past the end") << 2 << int(Qt::UserRole) << false;
}

void TestNotificationsModel::data()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(bool, valid);
    NotificationsModel model;
    Notification older, newer;
    model.add(&older);
    model.add(&newer);

    const QVariant value = model.data(model.index(row), role);
    QCOMPARE(value.isValid(), valid);
    if (valid) {
        QCOMPARE(QByteArray(value.typeName()), QByteArray("Notification*"));
        QCOMPARE(value.value<Notification *>(), row == 0 ? &newer : &older);
    }
}

void TestNotificationsModel::childrenAndRoleNames()
{
    NotificationsModel model;
    Notification n;
    model.add(&n);
    const QModelIndex first = model.index(0);
    // The list is flat: a row has no children, and an index below it is invalid. Comparing the
    // whole hash also rules out further roles.
    QCOMPARE(model.rowCount(first), 0);
    QVERIFY(!model.data(model.index(0, 0, first), Qt::UserRole).isValid());
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole, "data"}}));
}

QTEST_GUILESS_MAIN(TestNotificationsModel)
#include "tst_notificationsmodel.moc"
