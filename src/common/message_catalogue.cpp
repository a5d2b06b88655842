// The log's 37 messages in five languages. Bytes are Windows-1252: accented
// letters are written as \x escapes so the table does not depend on the
// source file's encoding. Spaces at the ends of texts are deliberate; callers
// append their suffixes directly.
#include "common/message_catalogue.h"

#include <array>

namespace pelnix {
namespace {

using Row = std::array<const char*, kLanguageCount>;

// Row: message number; column: language 1 English, 2 German, 3 French,
// 4 Italian, 5 Spanish.
constexpr std::array<Row, kMessageCount> kCatalogue{{
    // 0
    {{
        "Debug mode is active.",
        "Debug-Modus aktiviert.",
        "Le mode DEBUG est actif.",
        "Il modulo per eliminazione errori (debug) e' attivo.",
        "Esta activo el modo de debug.",
    }},
    // 1
    {{
        "Press the FLASH! button to begin flashing the currently selected modem.",
        "Dr\xFC"
        "cken Sie den FLASH! Button um das ausgew\xE4hlte Modem zu flashen.",
        "Appuyez sur le bouton FLASH! pour commencer \xE0 flasher le modem s\xE9lectionn\xE9.",
        "Premere il pulsante FLASH! per far lampeggiare il modem correntemente selezionato.",
        "Apriete el boton de FLASH! para comensar a revelar la selecsion.",
    }},
    // 2
    {{
        "Ensure that the correct modem is selected, and press the FLASH! button.",
        "Stellen Sie sich sicher, dass das richtige Modem ausgew\xE4hlt wurde und klicken Sie "
        "anschliessend auf den \"FLASH!\" Button.",
        "V\xE9rifiez que le modem s\xE9lectionn\xE9 est le bon, et appuyez sur FLASH!",
        "Assicurarsi che sia selezionato il modem corretto e premere FLASH!",
        "Este seguro que la selecsion de modem este corecto, entonse apriete el FLASH!",
    }},
    // 3
    {{
        "No modems found to FLASH.",
        "Kein flashbares Modem gefunden.",
        "Aucun modem trouv\xE9 qui puisse \xEAtre flash\xE9.",
        "Nessun modem sta lampeggiando.",
        "No encuentro modem para FLASH.",
    }},
    // 4
    {{
        "Ensure that you have your modem installed and press the \"Start Over\" button.",
        "Stellen Sie sicher, dass Ihr Modem eingeschalten ist und klicken Sie anschlieesend auf "
        "den Button \"Start Over\".",
        "V\xE9rifiez que votre modem est install\xE9 et pressez le bouton \"Start Over\".",
        "Assicurarsi che il suo modem e' installato e premere il pulsante \"Start Over\".",
        "Asegures\xE9 que el modem este ionstalado y apriete el boton de \"Start Over\".",
    }},
    // 5
    {{
        "Flash data integrity check passed.",
        "Keine Fehler beim \xFC"
        "berpr\xFC"
        "fen der Flash-Daten gefunden.",
        "Le test d'int\xE9grit\xE9 des donn\xE9"
        "es flash\xE9"
        "es a r\xE9ussi.",
        "Controllo dei dati \"flash\" passato.",
        "Dato del \"flash\" paso el verificaci\xF3n del integridad.",
    }},
    // 6
    {{
        "Flash data integrity check failed.  Failure code ",
        "Beim \xFC"
        "berpr\xFC"
        "fen der Flash-Daten ist ein Fehler aufgetreten.  Der Fehlercode lautet  ",
        "Le test d'int\xE9grit\xE9 des donn\xE9"
        "es flash\xE9"
        "es a \xE9"
        "chou\xE9.  Code d'erreur ",
        "Controllo dei dati \"Flash\" fallito.  Codice di fallimento ",
        "Dato del \"flash\" fall\xF3 el verificaci\xF3n del integridad.  Verificaci\xF3n C\xF3"
        "digo ",
    }},
    // 7
    {{
        "Flashing boot code...",
        "Bootcode wird geflasht...",
        "Flash du code de boot...",
        "Lampeggiamento codice \"Boot\"...",
        "Flashing boot c\xF3"
        "digo...",
    }},
    // 8
    {{
        "Checking modem integrity...",
        "\xDC"
        "berpr\xFC"
        "fe die Flash-Daten...",
        "Test d'int\xE9grit\xE9 du modem...",
        "Controllo dell'integrita' del modem...",
        "Verificando integridad del modem...",
    }},
    // 9
    {{
        "Flash programming was not successful.",
        "Das flashen war nicht erfolgreich.",
        "La programmation par flash a \xE9"
        "chou\xE9.",
        "Il programma del \"Flash\" non ha avuto successo.",
        "Programaci\xF3n del \"flash\" no comenso.",
    }},
    // 10
    {{
        "Flashing main code...",
        "Der Hauptcode wird nun geflasht...",
        "Flash du code principal...",
        "Lampeggiamento codice principale...",
        "C\xF3"
        "digo principal \"flashing\"...",
    }},
    // 11
    {{
        "Rewriting NVRAM templates 0 and 1...",
        "NVRAM Speicher 0 und 1 werden geschrieben...",
        "R\xE9\xE9"
        "criture des r\xE9glages 0 et 1 du modem...",
        "Riscrivere maschera NVRAM 0 e 1...",
        "Escribiendo de nuero el templet del NVRAM 0 y 1...",
    }},
    // 12
    {{
        "Resetting modem...",
        "Modem zur\xFC"
        "cksetzen...",
        "Red\xE9marrage du modem...",
        "Reset automatico del modem...",
        "Recomponiendo el modem...",
    }},
    // 13
    {{
        "Failure...",
        "Fehler...",
        "Echec...",
        "Fallimento...",
        "Fracas\xF3...",
    }},
    // 14
    {{
        "Complete.",
        "Fertig.",
        "Termin\xE9.",
        "Completo.",
        "Completo.",
    }},
    // 15
    {{
        "Flash file upload sent successfully.",
        "Code wurde erfolgreich geflasht.",
        "L'envoi du fichier de flash a r\xE9ussi.",
        "Il \"Flash file\" caricato inviato con successo.",
        "Fila del \"flash\" que mando trenes buen resultado.",
    }},
    // 16
    {{
        "Flash file upload did not complete successfully.",
        "Beim flashen des Codes ist ein Fehler aufgetreten.",
        "L'envoi du fichier de flash a \xE9"
        "chou\xE9.",
        "Il \"Flash file\" caricato non e' stato completato con successo.",
        "Fila del \"flash\" no complet\xF3.",
    }},
    // 17
    {{
        " flash utility initialized...",
        " Flash-Utility wird initialisiert...",
        " utilitaire de flash d\xE9marr\xE9...",
        " utilita \"Flash\" inizializzata...",
        " comensando el utilidad de Flash...",
    }},
    // 18
    {{
        "Entering FLASH mode on COM",
        "Starte die Flash-Phase an COM",
        "Passage en mode FLASH sur le port COM",
        "Accesso al modulo \"Flash\" su COM",
        "Poniendo FLASH modo en COM",
    }},
    // 19
    {{
        "Modem does not support FLASH capability.",
        "Das angeschlossene Modem ist kein FLASH-Modem.",
        "Ce modem n'accepte pas les commandes de flash.",
        "Il modem non sostiene la capacita' \"Flash\".",
        "Modem no sostiene el capabilidad de Flash.",
    }},
    // 20
    {{
        "Could not open COM port -- aborting.",
        "COM-Port kann nicht ge\xF6"
        "ffnet werden -- Abbruch.",
        "Impossible d'ouvrir le port de communication -- Fin du programme.",
        "Non si puo' aprire l'uscita COM -- abortire.",
        "Parando, no podia encontrar el porte de COM.",
    }},
    // 21
    {{
        "This application does not work with this modem product code.",
        "Das Modem ben\xF6tigt nicht das Flash-Update #1 -- Abbruch.",
        "Flash du code n\xB0"
        "1.",
        "Modem non necessita dell'aggiornamento Flash #1.",
        "Modem no necesita actualizaci\xF3n de Flash #1.",
    }},
    // 22
    {{
        "Modem needs flash update #1.",
        "Das Modem ben\xF6tigt das Flash-Update #1.",
        "Le modem n\xE9"
        "cessite le flash du code n\xB0"
        "1.",
        "Modem necessita dell'aggiornamento Flash #1.",
        "Modem necesita actualzaci\xF3n de Flash #1.",
    }},
    // 23
    {{
        "Modem not responding -- aborting.",
        "Das angeschlossene Modem reagiert nicht -- Abbruch.",
        "Le modem ne r\xE9pond pas -- Fin du programme.",
        "Modem non risponde -- abortire",
        "Modem no esta respondiendo -- finalizando.",
    }},
    // 24
    {{
        "Programming FLASHROM on COM",
        "Programmiere FLASHROM...",
        "Programmation de la m\xE9moire de flash sur COM",
        "Programmare FLASHROM su COM",
        "Programando FLASHROM en COM",
    }},
    // 25
    {{
        "Modem is not responding...",
        "Das angeschlossene Modem reagiert nicht...",
        "Le modem ne r\xE9pond pas...",
        "Modem non risponde...",
        "Modem no esta respondiendo...",
    }},
    // 26
    {{
        "Modem is in command mode...",
        "Das Modem befindet sich im Befehlsmodus...",
        "Le modem est en mode commande...",
        "Modem in stato comando...",
        "Modem en el modo de mandar...",
    }},
    // 27
    {{
        "Modem responded correctly -- starting modem code.",
        "Das Modem antwortet korrekt -- starte den Code.",
        "Le modem r\xE9pond correctement.  D\xE9marrage du modem.",
        "Il modem ha risposto correttamente -- inizia il codice del modem.",
        "Modem respondio correctamente -- comendando el codigo de modem.",
    }},
    // 28
    {{
        "Modem code is corrupt.",
        "Der Flash-Code ist besch\xE4"
        "digt.",
        "Le code du modem est endommag\xE9.",
        "Il codice del modem e' rovinato.",
        "El c\xF3"
        "digo del modem esta corrompido.",
    }},
    // 29
    {{
        "No device present on COM",
        "Kein Ger\xE4t gefunden an COM",
        "Pas de p\xE9riph\xE9rique d\xE9tect\xE9 sur COM",
        "Nessun apparecchio e' presente su COM",
        "El artifacto no esta presente en el COM",
    }},
    // 30
    {{
        "Device present on COM",
        "Ein Ger\xE4t wurde gefunden an COM",
        "P\xE9riph\xE9rique d\xE9tect\xE9 sur COM",
        "Apparecchio presente su COM",
        "El artifacto esta presente en el COM",
    }},
    // 31
    {{
        "Modem is in flash mode... resetting COM",
        "Das Modem an COMx befindet sich im Flash-Modus... zur\xFC"
        "cksetzen",
        "Le modem sur COMx est en mode flash... Red\xE9marrage.",
        "Modem su COMx in stato \"flash\"... si riassetta.",
        "Modem en COMx esta en el modo recomponiendo de flash.",
    }},
    // 32
    {{
        "Modem code is corrupt on COM",
        "Der Flash-Code an COMx ist besch\xE4"
        "digt",
        "Le code du modem sur COMx est endommag\xE9.",
        "Codice del modem su COMx e' rovinato.",
        "El codigo del modem en COMx esta corrompido.",
    }},
    // 33
    {{
        "Modem code is missing on COM",
        "Flash-Code an COMx nicht gefunden.",
        "Le code du modem sur COMx est absent.",
        "Il codice modem su COMx e' mancante.",
        "El codigo del modem no esta presente en COMx.",
    }},
    // 34
    {{
        " modem found.",
        " modem found.",
        " modem found.",
        " modem found.",
        " modem found.",
    }},
    // 35
    {{
        "No modem found.",
        "No modem found.",
        "No modem found.",
        "No modem found.",
        "No modem found.",
    }},
    // 36
    {{
        "Modem is not a ",
        "Modem is not a ",
        "Modem is not a ",
        "Modem is not a ",
        "Modem is not a ",
    }},
}};

}  // namespace

// Returns a reference, not a copy: m is the row and language is the 1-based column.
// MessageText(14, 1) gives "Complete.". An out-of-range m gives the empty string, so a caller can
// still append its suffix without checking first.
const std::string& MessageText(int m, std::uint8_t language) {
  // Built once from the constant table; references stay valid for the process.
  using Texts = std::array<std::array<std::string, kLanguageCount>, kMessageCount>;
  // The immediately invoked lambda runs once, when control first reaches this local static; C++
  // makes that first initialization happen only once even across threads. std::string copies are
  // needed because the function returns const std::string&, and a temporary built from a const
  // char* could not be returned by reference.
  static const Texts texts = [] {
    Texts t;
    for (int row = 0; row < kMessageCount; ++row) {
      // The table's literals are already joined at compile time. They are split around the \x
      // escapes because a hex escape would otherwise also consume a following hex digit such as c
      // or e.
      for (int col = 0; col < kLanguageCount; ++col) t[row][col] = kCatalogue[row][col];
    }
    return t;
  }();
  // A static object, so the reference returned for a bad m stays valid after the call.
  static const std::string empty;
  // Rejects a negative m, and any m equal to kMessageCount or above, before any table index is
  // used.
  if (m < 0 || m >= kMessageCount) return empty;
  // A language byte with no column (a trailer code above 4) reads as English.
  const int col = (language >= 1 && language <= kLanguageCount) ? language - 1 : 0;
  // Language 0 also lands in column 0. Languages 1 to kLanguageCount map to column language - 1,
  // so 5 selects the Spanish column.
  return texts[m][col];
}

}  // namespace pelnix
