// The method list as a screen reader finds it through Qt's accessibility:
// named "Method" by its label, the method chosen or typed as its value, and
// still a combo box whose popup list its actions open and a choice in it
// changes the value.
#include "tests/app/UtamaTest.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QtTest/QTest>

TEST_F(MainFormTest, TheMethodListIsNamedMethodAndItsMethodIsItsValue) {
    Open();
    QComboBox* List = MethodList();
    QAccessibleInterface* Method = QAccessible::queryAccessibleInterface(List);
    ASSERT_NE(Method, nullptr);
    EXPECT_EQ(Method->role(), QAccessible::ComboBox);
    EXPECT_TRUE(Method->state().editable);
    EXPECT_EQ(Method->text(QAccessible::Name).toStdString(), "Method");
    EXPECT_EQ(Method->text(QAccessible::Value).toStdString(), "GET");

    // Chosen, typed, and chosen again: the name stays, the value follows.
    struct ValueCase {
        const char* Name;
        const char* Typed; // else the item Chosen is selected
        const char* Chosen;
    };
    const ValueCase Cases[] = {
        {"POST chosen", nullptr, "POST"},
        {"a method typed", "M-SEARCH", nullptr},
        {"DELETE chosen", nullptr, "DELETE"},
    };
    for (const ValueCase& C : Cases) {
        if (C.Typed)
            List->setEditText(QString::fromLatin1(C.Typed));
        else
            List->setCurrentIndex(List->findText(QString::fromLatin1(C.Chosen)));
        EXPECT_EQ(Method->text(QAccessible::Name).toStdString(), "Method") << C.Name;
        EXPECT_EQ(Method->text(QAccessible::Value).toStdString(), C.Typed ? C.Typed : C.Chosen)
            << C.Name;
    }

    // Its children are the popup list and the edit, as Qt's combo box has them.
    ASSERT_EQ(Method->childCount(), 2);
    ASSERT_NE(Method->child(0), nullptr);
    EXPECT_EQ(Method->child(0)->object(), List->view());
    ASSERT_NE(Method->child(1), nullptr);
    EXPECT_EQ(Method->child(1)->object(), List->lineEdit());
    EXPECT_EQ(Method->indexOfChild(Method->child(1)), 1);
    List->lineEdit()->setFocus();
    QApplication::setActiveWindow(Form.get());
    EXPECT_EQ(Method->focusChild(), Method->child(1));
}

TEST_F(MainFormTest, TheMethodListsActionsOpenItsListAndAChoiceThereIsItsValue) {
    Open();
    QComboBox* List = MethodList();
    QAccessibleInterface* Method = QAccessible::queryAccessibleInterface(List);
    ASSERT_NE(Method, nullptr);
    QAccessibleActionInterface* Actions = Method->actionInterface();
    ASSERT_NE(Actions, nullptr);
    const QStringList Names = Actions->actionNames();
    EXPECT_TRUE(Names.contains(QAccessibleActionInterface::showMenuAction()));
    EXPECT_TRUE(Names.contains(QAccessibleActionInterface::pressAction()));

    struct OpenCase {
        const char* Name;
        QString Action;
        int Downs; // from GET
        const char* Method;
    };
    const OpenCase Cases[] = {
        {"shown as a menu", QAccessibleActionInterface::showMenuAction(), 1, "POST"},
        {"pressed", QAccessibleActionInterface::pressAction(), 2, "HEAD"},
    };
    for (const OpenCase& C : Cases) {
        List->setCurrentIndex(0);
        QAbstractItemView* View = List->view();
        Actions->doAction(C.Action);
        ASSERT_TRUE(View->isVisible()) << C.Name;
        EXPECT_TRUE(Method->state().expanded) << C.Name;
        for (int I = 0; I < C.Downs; ++I)
            QTest::keyClick(View, Qt::Key_Down);
        QTest::keyClick(View, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(View->isVisible()) << C.Name;
        EXPECT_FALSE(Method->state().expanded) << C.Name;
        EXPECT_EQ(Method->text(QAccessible::Value).toStdString(), C.Method) << C.Name;
        EXPECT_EQ(Method->text(QAccessible::Name).toStdString(), "Method") << C.Name;
        QApplication::setActiveWindow(Form.get());
    }
    // The action closes an open list too.
    Actions->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(List->view()->isVisible());
    Actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(List->view()->isVisible());
}
