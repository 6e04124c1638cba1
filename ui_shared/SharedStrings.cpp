/*
 * Holds the built-in German texts of the shared dialogs, the programs' default language, under the
 * numbers of SharedStringId. The table uses the KVStringResource layout of the resource library
 * interface and is returned as a pointer plus a count. That is the same form as the English table,
 * so both can be handled by the same code.
 */
#include "ui_shared/SharedStrings.h"

#include <iterator>

namespace {
// The literals are UTF-8, which the umlauts need. Each number appears here and in the English
// table, and a text must keep the same placeholders as its English counterpart: numbered ones such
// as %1 and %2, or printf-style %s and %d. Grouping follows the dialogs, not the numeric order.
// The about box's caption and version are left to each program's table. The explorer's and the key
// writer's list-loading numbers share one text.
const KVStringResource kGerman[] = {
    {IDS_RENAME_CAPTION, "Datei umbenennen"},
    {IDS_RENAME_OLD_NAME, "Alter Name:"},
    {IDS_RENAME_NEW_NAME, "Neuer Name:"},
    {IDS_RENAME_INVALID_NAME, "Der neue Name darf nicht leer sein und kein \"/\" enthalten."},
    {IDS_BUTTON_OK, "OK"},
    {IDS_BUTTON_CANCEL, "Abbrechen"},

    {IDS_PORT_SELECT_CAPTION, "Gerät wählen"},
    {IDS_PORT_SELECT_GROUP, "Gerät"},
    {IDS_PORT_SELECT_REMOVE, "Entfernen"},
    {IDS_PORT_SELECT_SEARCH, "Suchen"},
    {IDS_PORT_SELECT_LIST_COM, "COM Ports auflisten"},
    {IDS_PORT_SELECT_TIMEOUT, "Timeout in [ms]"},
    {IDS_PORT_SELECT_NAME, "Name:"},
    {IDS_PORT_SELECT_NAME_INVALID,
     "%1 ist keine serielle Schnittstelle.\nGeben Sie den Pfad eines Terminalgeräts (z. B. /dev/ttyUSB0) "
     "oder den Namen eines Bluetooth Geräts ein."},
    {IDS_PORT_SELECT_ADAPTER_NO_DRIVER, "USB-Adapter ohne Treiber: siehe \"kvctl ports\"."},
    {IDS_PORT_SELECT_NOTHING_FOUND, "Nichts gefunden. Namen eingeben oder \"COM Ports auflisten\" wählen."},
    {IDS_NO_DEVICE_FOUND, "Kein KV Gerät gefunden"},
    {IDS_HELPER_MISSING, "Die KV_Find Helper DLL ist nicht vorhanden!"},
    {IDS_HELPER_FUNCTION_MISSING, "benötigte Funktion in KV_Find DLL nicht vorhanden!"},

    {IDS_DEVICE_SEARCH_CAPTION, "Gerät suchen"},
    {IDS_DEVICE_SEARCH_GROUP, "Gerät"},
    {IDS_DEVICE_SEARCH_SEARCH, "Suchen"},
    {IDS_DEVICE_SEARCH_PASSWORD, "Passwort:"},
    {IDS_DEVICE_SEARCH_CONNECT, "Verbinden"},
    {IDS_DEVICE_SEARCH_CLOSE, "Schliessen"},
    {IDS_LOADING_LIST, "Liste laden"},
    {IDS_DEVICE_PAIRED, "Gerät wurde verbunden"},
    {IDS_PAIRING_FAILED, "Verbindung zu Gerät nicht möglich"},
    {IDS_LOADING_LIST_KEYWRITER, "Liste laden"},
    {IDS_PASSWORD_FOUR_DIGITS, "Das Passwort muss aus 4 Ziffern bestehen!"},
    {IDS_PASSWORD_NOT_KEPT, "Kein Schlüsselbund erreichbar: Das Passwort gilt nur bis zum Programmende."},

    {IDS_ABOUT_MAKER, "Qel Applikationen GmbH"},
    {IDS_ABOUT_STREET, "Musterstraße 12"},
    {IDS_ABOUT_CITY, "D-12345 Musterstadt"},
    {IDS_ABOUT_PHONE, "Telefon: +49 (0)1234 5678-0"},
    {IDS_ABOUT_FAX, "Telefax: +49 (0)1234 5678-99"},
    {IDS_ABOUT_MAIL, "info@qel-applikationen.example"},
    {IDS_ABOUT_WEB, "www.qel-applikationen.example"},
    {IDS_ABOUT_COPYRIGHT, "Copyright © Qel 2024"},
    {IDS_ABOUT_OK, "OK"},

    {IDS_NO_RESOURCES, "Nicht genüngend Systemresourcen vorhanden!"},
    {IDS_HELP_FILE_MISSING, "Hilfedatei <%s> nicht vorhanden!"},
    {IDS_HELP_PATH_MISSING, "Pfad <%s> für Hilfedatei nicht vorhanden"},
    {IDS_UNKNOWN_ERROR, "Unbekannter Fehler %d "},
    {IDS_NO_PDF_READER,
     "Zum Anzeigen der Hilfe wird ein Programm zum Lesen von PDF-Dateien benötigt.\n"
     "Einen PDF-Betrachter können Sie über die Softwareverwaltung Ihres Systems installieren."},

    {IDS_PARSE_INT, "Geben Sie eine ganze Zahl ein."},
    {IDS_PARSE_INT_RANGE, "Geben Sie eine ganze Zahl zwischen %1 und %2 ein."},
    {IDS_PARSE_STRING_SIZE, "Geben Sie höchstens %1 Zeichen ein."},
    {IDS_PARSE_UINT, "Geben Sie eine positive ganze Zahl ein."},

    {IDS_PORT_SELECT_NETWORK_INVALID,
     "%1 ist kein gültiger Netzwerkanschluss.\nGeben Sie rfc2217://RECHNER:PORT oder socket://RECHNER:PORT ein "
     "(eine IPv6-Adresse in eckigen Klammern)."},
    {IDS_BLUETOOTH_OFF, "Bluetooth ist ausgeschaltet"},
    {IDS_BLUETOOTH_MISSING, "Bluetooth nicht verfügbar"},
    {IDS_DEVICE_LINK_LOST, "die Verbindung zum Gerät ist getrennt"},
    {IDS_DEVICE_NO_ANSWER, "das Gerät antwortet nicht"},
    {IDS_DEVICE_BAD_ANSWER, "die Antwort des Geräts war gestört (Fehler %1)"},
    {IDS_DEVICE_REFUSED, "das Gerät hat abgelehnt (Status %1)"},
};
} // namespace

// count is written without a check, so it must point at an int.
const KVStringResource *SharedGermanStrings(int *count)
{
    *count = int(std::size(kGerman));
    // The array has static storage, so the returned pointer stays valid for the program's
    // lifetime. Its count comes from std::size at compile time.
    return kGerman;
}
