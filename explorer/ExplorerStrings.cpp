/*
 * Supplies the explorer's built-in German texts as one constant table of number and text pairs,
 * which the application hands to the string table before it reads any text. Each pair joins a
 * command, string or document number from ExplorerResources.h, or one of the two about-box numbers
 * from SharedStrings.h, to its German wording. ExplorerGermanStrings returns the table and its
 * length. The resource header says the English library carries every number too, so a pair added
 * here belongs in the English library as well.
 */
#include "explorer/ExplorerStrings.h"

#include "explorer/ExplorerResources.h"
#include "ui_shared/SharedStrings.h"

#include <iterator>

namespace {
// Command texts have two parts split by a newline, a longer description first and a short name
// after it; for ID_FOLDER_LOG both parts are "Log". Placeholders follow the caller: texts filled
// with QString::arg use %1 and %2, texts filled by KVFormat use printf-style %s and %d. The two
// styles must not be swapped. For IDS_COPY_FILE_TEXT, the header's order of name, minutes and
// seconds with %02d turns 65 seconds into "(1:05)".
const KVStringResource kGerman[] = {
    {IDR_MAINFRAME, "KV Explorer\n\nKV Explorer\nKV Explorer\n\nKV Explorer.Document\nKV Explorer"},
    {ID_DELETE_ENTRY, "Datei aus dem Gerät löschen\nLöschen"},
    {ID_DELETE_FILE, "Datei löschen\nLöschen"},
    {ID_STANDARD_SIZE_800, "Stellt das Fenster wieder in Standardgröße 800 x 600 dar\nStandardgröße (800x600)"},
    {ID_RENAME_ENTRY, "Datei umbenennen\nUmbenennen"},
    {ID_STANDARD_SIZE_1024, "Stellt das Fenster wieder in Standardgröße 1024x768dar\nStandardgröße (1024x768)"},
    {ID_STANDARD_SIZE, "Voreingestellte Fenstergröße auswählen\nStandardgröße"},
    {ID_FOLDER_LOG, "Log\nLog"},
    {ID_COPY_TO_DEVICE, "Datei in das Gerät kopieren\nDatei -> Gerät"},
    {ID_FOLDER_SYSTEM, "System\nSystem"},
    {ID_FOLDER_SETUP, "Setup\nSetup"},
    {ID_COPY_FROM_DEVICE, "Datei aus dem Gerät kopieren\nExtrahieren"},
    {ID_CONNECT, "Verbindung aufbauen zu\nVerbinden"},
    {ID_FOLDER_APPLICATION, "Applikationsverzeichnis\nApplikation"},
    {ID_OPEN_FILE, "Datei bearbeiten\nBearbeiten"},
    {ID_SELECT_DEVICE, "Gerät auswählen\nSuchen"},
    {ID_LANGUAGE_GERMAN, "Bedienerführung in deutsch wählen\ndeutsch"},
    {ID_LANGUAGE_ENGLISH, "Bedienerführung in englisch wählen\nenglisch"},
    {ID_FIRMWARE_UPDATE, "Firmware Update starten\nFirmwareUpdate"},
    {ID_IMAGE_CONVERTER, "ImageConverter aufrufen\nImageConverter"},
    {ID_CONVERT_IMAGE, "Graphik konvertieren\nKonvertieren"},
    {ID_TAGSMITH, "Tagsmith aufrufen\nTagsmith"},
    {ID_BASIC_HELP, "Basic Hilfe aufrufen\nBasic Hilfe"},
    {ID_FILE_OPEN, "Öffnet ein bestehendes Dokument.\nÖffnen"},
    {ID_FILE_SAVE, "Speichert das aktive Dokument.\nSpeichern"},
    {ID_APP_ABOUT, "Zeigt Programminformationen, Versionsnummer und Copyright an.\nInfo"},
    {ID_APP_EXIT, "Verläßt die Anwendung; fragt, ob Dokumente gespeichert werden sollen.\nBeenden"},
    {ID_HELP, "Programmhilfe anzeigen (F1)\nProgrammhilfe anzeigen (F1)"},

    {IDS_EXTRACT, "Extrahieren"},
    {IDS_FIRMWARE_STARTED,
     "Firmware Update wurde gestartet.\nBitte warten Sie bis das Gerät wieder bereit ist.\n"
     "Anschließend kann wieder verbunden werden."},
    {IDS_SWITCH_ON_DEVICE, "Bitte schalten sie das %s ein und versuchen sie es dann noch einmal!"},
    {IDS_UNKNOWN_DEVICE, "Unbekannt"},
    {IDS_RENAME_FAILED, "Die Datei %1 konnte im Gerät nicht umbenannt werden."},
    {IDS_PORT_BUSY, "Die Schnittstelle %1 wird gerade von einem anderen Programm benutzt."},
    {IDS_PORT_BUSY_BY, "Die Schnittstelle %1 wird gerade von einem anderen Programm benutzt: %2"},
    {IDS_PORT_NO_PERMISSION,
     "Keine Berechtigung für die Schnittstelle %1.\nNehmen Sie Ihren Benutzer in die Gruppe \"dialout\" auf "
     "(sudo usermod -aG dialout $USER) und melden Sie sich neu an."},
    {IDS_PORT_MISSING, "Die Schnittstelle %1 ist nicht vorhanden."},
    {IDS_PORT_OPEN_FAILED, "Die Schnittstelle %1 kann nicht geöffnet werden: %2"},
    {IDS_CONNECTION_LOST, "Verbindung getrennt"},
    {IDS_NEWER_DOCUMENT,
     "Diese Datei wurde mit einer neueren Version des Programms gespeichert.\n"
     "Sie wird so weit gelesen, wie diese Version sie versteht."},
    {IDS_SIZE_MENU_800, "800 x 600"},
    {IDS_SIZE_MENU_1024, "1024 x 768"},
    {IDS_COLUMN_NAME, "Dateiname"},
    {IDS_COLUMN_SIZE, "Größe"},
    {IDS_COLUMN_MODIFIED, "Geändert am"},
    {IDS_IDLE_MESSAGE, "Drücken Sie F1, um die Hilfefunktion zu aktivieren"},
    {IDS_INDICATOR_CAPS, "UF"},
    {IDS_INDICATOR_NUM, "NUM"},
    {IDS_INDICATOR_SCROLL, "RF"},
    {IDS_UNTITLED, "Unbenannt"},
    {IDS_ALL_FILES_FILTER, "Alle Dateien (*)"},
    {IDS_OPEN_DOCUMENT_FAILED, "Das Dokument <%s> konnte nicht geöffnet werden."},
    {IDS_SAVE_DOCUMENT_FAILED, "Das Dokument <%s> konnte nicht gespeichert werden."},
    {IDS_DOCUMENT_DAMAGED, "Unerwartetes Dateiformat in <%s>."},

    {IDS_LOCAL_COMPUTER, "Arbeitsplatz"},
    {IDS_LOCAL_HOME, "Persönlicher Ordner"},
    {IDS_LOCAL_DESKTOP, "Schreibtisch"},
    {IDS_LOCAL_FILESYSTEM, "Dateisystem"},
    {IDS_FILE_ERROR_GENERIC, "Beim Zugriff auf %1 ist ein nicht näher bezeichneter Fehler aufgetreten."},
    {IDS_FILE_ERROR_NOT_FOUND, "%1 wurde nicht gefunden."},
    {IDS_FILE_ERROR_BAD_PATH, "%1 enthält einen ungültigen Pfad."},
    {IDS_FILE_ERROR_ACCESS_DENIED, "Zugriff auf %1 wurde verweigert."},
    {IDS_FILE_ERROR_SHARING, "Beim Zugriff auf %1 ist eine Freigabeverletzung aufgetreten."},
    {IDS_FILE_ERROR_HARD_IO, "Beim Zugriff auf %1 ist ein Hardware-E/A-Fehler aufgetreten."},
    {IDS_COPY_FAILED, "Fehler bei Dateiübertragung aufgetreten, Dateiübertragung wurde abgebrochen!"},
    {IDS_COPY_NO_FILE_YET, "noch keine Datei kopiert"},
    {IDS_COPY_FILE_TEXT, "Kopiere <%s> (%d:%02d)"},
    {IDS_COPY_COUNT_TEXT, "%d von %d Dateien kopiert"},
    {IDS_COPY_CAPTION, "Dateien kopieren"},

    {IDS_ABOUT_CAPTION, "KV Explorer Info"},
    {IDS_ABOUT_VERSION, "KV Explorer Version"},

    {IDS_NET_REFUSED, "Die Verbindung zu %1 wurde abgelehnt: dort nimmt niemand Verbindungen an."},
    {IDS_NET_HOST_UNKNOWN, "Der Rechner in %1 ist nicht bekannt (%2)."},
    {IDS_NET_NO_ANSWER, "Der Rechner in %1 antwortet nicht."},
    {IDS_NET_BAD_NAME, "%1 ist kein gültiger Netzwerkanschluss (rfc2217://RECHNER:PORT oder socket://RECHNER:PORT)."},
    {IDS_NET_FAILED, "Keine Verbindung zu %1: %2"},
    {IDS_DELETE_FAILED, "Diese Dateien wurden nicht aus dem Gerät gelöscht:\n%1"},
    {IDS_CONFIRM_DELETE_ONE, "Die Datei „%1“ aus dem Gerät löschen? Das kann nicht rückgängig gemacht werden."},
    {IDS_CONFIRM_DELETE_MANY, "%1 Dateien aus dem Gerät löschen? Das kann nicht rückgängig gemacht werden."},
    {IDS_CONFIRM_DELETE_CAPTION, "Dateien löschen"},
    {IDS_DONT_ASK_AGAIN, "Nicht mehr fragen"},
    {IDS_DELETE_BUTTON, "Löschen"},
    {IDS_OVERWRITE_QUESTION, "Die Datei „%1“ gibt es in %2 schon. Soll sie ersetzt werden?"},
    {IDS_OVERWRITE_CAPTION, "Datei ersetzen"},
    {IDS_REPLACE, "Ersetzen"},
    {IDS_REPLACE_ALL, "Alle ersetzen"},
    {IDS_SKIP, "Überspringen"},
    {IDS_COPY_CANCELLED, "Kopieren abgebrochen: %1 von %2 Dateien kopiert."},
    {IDS_CONNECTING, "Verbinde mit %1 …"},
    {IDS_NO_PROGRAM_FOR_FILE, "Für die Datei %1 ist kein Programm zum Öffnen eingerichtet."},
    {IDS_FILE_TOO_LARGE_FOR_DEVICE, "Die Datei <%1> ist 2 GB groß oder größer. Das Gerät kann keine so großen Dateien speichern; es wurde nichts kopiert."},
    {IDS_LOCAL_LIST_WAITING, "Warte auf den Ordner …"},
};
} // namespace

// Writes the number of pairs through count, so count must point to a writable int. std::size takes
// the length from the array itself, so adding or removing a pair needs no other change here.
const KVStringResource *ExplorerGermanStrings(int *count)
{
    *count = int(std::size(kGerman));
    // The array has static storage in this file, so the returned pointer stays valid for the whole
    // run and is not freed by the caller.
    return kGerman;
}
