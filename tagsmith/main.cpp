/*
 * Starts Qt, runs the key writer with the arguments minus the program name, and returns
 * ExitInstance's result.
 */
#include "tagsmith/KVTagsmithApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    CKVTagsmithApp tagsmith;
    tagsmith.InitInstance(QCoreApplication::arguments().mid(1));
    return tagsmith.ExitInstance();
}
