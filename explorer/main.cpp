/*
 * Initializes the explorer with the arguments after the program name, then runs the event loop;
 * both exit paths pass through ExitInstance.
 */
#include "explorer/KVExplorerApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    CKVExplorerApp explorer;
    if (!explorer.InitInstance(QCoreApplication::arguments().mid(1)))
        return explorer.ExitInstance(1);
    return explorer.ExitInstance(application.exec());
}
