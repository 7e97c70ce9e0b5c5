<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AttendanceRequest</name>
    <message>
        <source>FATAL ERROR</source>
        <translation>SCHWERWIEGENDER FEHLER</translation>
    </message>
    <message>
        <source>Failed to remove an attendance log request from the queue. Attendance logging has been stopped.

%1 %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server answered with a redirect to %1, which a request carrying a signed scan does not follow.</source>
        <translation>Der Server antwortete mit einer Weiterleitung nach %1, der eine Anfrage mit einer signierten Buchung nicht folgt.</translation>
    </message>
</context>
<context>
    <name>AttendanceResponse</name>
    <message>
        <source>Invalid server response (1).</source>
        <translation>Ungültige Antwort vom Server (1).</translation>
    </message>
    <message>
        <source>Invalid server response (2).</source>
        <translation>Ungültige Antwort vom Server (2).</translation>
    </message>
    <message>
        <source>Invalid server response (3).</source>
        <translation>Ungültige Antwort vom Server (3).</translation>
    </message>
</context>
<context>
    <name>AttendanceWorker</name>
    <message>
        <source>A temporary error occurred. However, the logging of your attendance has been successfully queued for later execution.</source>
        <translation>Vorübergehender Fehler. Deine Anwesenheitsbuchung wurde aber zur späteren Übermittlung vermerkt.</translation>
    </message>
    <message>
        <source>Attendance</source>
        <translation>Anwesenheit</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Failed to log your attendance. Please call on a staff member in charge and ask for instructions.</source>
        <translation>Anwesenheit konnte nicht erfasst werden. Bitte wende Dich an eine(n) zuständige(n) Mitarbeiter(in) und erkundige Dich nach weiteren Anweisungen.</translation>
    </message>
    <message>
        <source>Logging attendance...</source>
        <translation>Anwesenheit wird erfasst...</translation>
    </message>
    <message>
        <source>No serial port found.</source>
        <translation>Kein serieller Port gefunden.</translation>
    </message>
    <message>
        <source>Retrying in %1 seconds.</source>
        <translation>Neuer Versuch in %1 s.</translation>
    </message>
    <message>
        <source>Serial port error</source>
        <translation>Serieller-Port-Fehler</translation>
    </message>
    <message>
        <source>The reader could not be read (error %1).</source>
        <translation>Der Leser konnte nicht gelesen werden (Fehler %1).</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <source>Unknown location</source>
        <translation>Unbekannte Location</translation>
    </message>
</context>
<context>
    <name>Default</name>
    <message>
        <source>dddd, d MMMM yyyy</source>
        <comment>The date under the clock, as a date format of Qt (day and month names follow the language).</comment>
        <translation>dddd, d.M.yy</translation>
    </message>
</context>
<context>
    <name>Event</name>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2 Uhr</translation>
    </message>
</context>
<context>
    <name>EventDetail</name>
    <message>
        <source>Mandatory for: %1</source>
        <translation>Pflicht für %1</translation>
    </message>
    <message>
        <source>Optional for: %1</source>
        <translation>Offen für %1</translation>
    </message>
</context>
<context>
    <name>EventSummary</name>
    <message>
        <source>Mandatory for: %1</source>
        <translation>Pflicht für %1</translation>
    </message>
    <message>
        <source>Optional for: %1</source>
        <translation>Offen für %1</translation>
    </message>
</context>
<context>
    <name>LectureRoom</name>
    <message>
        <source>As of %1</source>
        <translation>Stand: %1 Uhr</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Nächste Veranstaltung</translation>
    </message>
    <message>
        <source>No upcoming events.</source>
        <translation>In nächster Zeit keine Veranstaltungen.</translation>
    </message>
    <message>
        <source>Nothing is on right now.</source>
        <translation>Im Augenblick keine Veranstaltung.</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
</context>
<context>
    <name>HealthPanel</name>
    <message>
        <source>Terminal health</source>
        <translation>Zustand des Terminals</translation>
    </message>
</context>
<context>
    <name>MainDrawer</name>
    <message>
        <source>Register transponder</source>
        <translation>Transponder registrieren</translation>
    </message>
</context>
<context>
    <name>OfflineLine</name>
    <message numerus="yes">
        <source>%n scan(s) will be sent later</source>
        <translation>
            <numerusform>%n Erfassung wird nachgereicht</numerusform>
            <numerusform>%n Erfassungen werden nachgereicht</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AdsumFlow</name>
    <message>
        <source>A temporary error occurred. However, the logging of your presence has been successfully queued for later execution.</source>
        <translation>Es trat ein vorübergehender Fehler auf. Die Buchung Ihrer Anwesenheit wird aber zu einem späteren Zeitpunkt übermittelt werden.</translation>
    </message>
    <message>
        <source>Arrive</source>
        <translation>Kommen</translation>
    </message>
    <message>
        <source>Authentication unavailable.</source>
        <translation>Authentifizierung nicht verfügbar.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Failed to log your presence. Please call on a staff member in charge and ask for instructions.</source>
        <translation>Ihre Anwesenheit konnte nicht erfasst werden. Bitte fragen Sie ein(e) zuständige(n) Mitarbeiter(in) um Rat.</translation>
    </message>
    <message>
        <source>Failed to query your presence status. Please select &quot;enter&quot; or &quot;leave&quot; below.</source>
        <translation>Ihr Anwesenheitsstatus konnte nicht ermittelt werden. Bitte wählen Sie &quot;Kommen&quot; oder &quot;Gehen&quot;.</translation>
    </message>
    <message>
        <source>Leave</source>
        <translation>Gehen</translation>
    </message>
    <message>
        <source>Presence</source>
        <translation>Anwesenheit</translation>
    </message>
    <message>
        <source>Querying status...</source>
        <translation>Status wird abgefragt...</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Worker thread not ready.</source>
        <translation>Worker-Thread nicht bereit.</translation>
    </message>
</context>
<context>
    <name>AdsumLogEntity</name>
    <message>
        <source>Configuration error: no location.</source>
        <translation>Konfigurations-Fehler: keine Location.</translation>
    </message>
    <message>
        <source>FATAL ERROR</source>
        <translation>SCHWERWIEGENDER FEHLER</translation>
    </message>
    <message>
        <source>Failed to remove a log request from the queue. Logging has been stopped.

%1 %2 %3</source>
        <translation>Ein Log-Request konnte nicht aus der Warteschlange entfernt werden. Erfassung gestoppt.

%1 %2 %3</translation>
    </message>
</context>
<context>
    <name>PcscReader</name>
    <message>
        <source>The card could not be read. Please hold it to the reader again.</source>
        <translation>Die Karte konnte nicht gelesen werden. Bitte halten Sie sie noch einmal an das Lesegerät.</translation>
    </message>
    <message>
        <source>This card&apos;s number has %1 bytes, which this terminal does not take. Please use your transponder or ask a member of staff.</source>
        <translation>Die Nummer dieser Karte hat %1 Bytes; solche Karten nimmt dieses Terminal nicht an. Bitte nutzen Sie Ihren Transponder oder fragen Sie das zuständige Personal.</translation>
    </message>
    <message>
        <source>No PC/SC reader found.</source>
        <translation>Kein PC/SC-Lesegerät gefunden.</translation>
    </message>
    <message>
        <source>Card not read</source>
        <translation>Karte nicht gelesen</translation>
    </message>
    <message>
        <source>Card reader error</source>
        <translation>Fehler am Kartenleser</translation>
    </message>
</context>
<context>
    <name>SslErrorText</name>
    <message>
        <source>The server&apos;s certificate is made out to another host name.</source>
        <translation>Das Zertifikat des Servers ist auf einen anderen Hostnamen ausgestellt.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate has expired.</source>
        <translation>Das Zertifikat des Servers ist abgelaufen.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate is not valid yet.</source>
        <translation>Das Zertifikat des Servers ist noch nicht gültig.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate has been revoked.</source>
        <translation>Das Zertifikat des Servers wurde widerrufen.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate is not from a trusted authority.</source>
        <translation>Das Zertifikat des Servers stammt nicht von einer vertrauenswürdigen Stelle.</translation>
    </message>
    <message>
        <source>The server&apos;s identity could not be checked.</source>
        <translation>Die Identität des Servers ließ sich nicht prüfen.</translation>
    </message>
</context>
<context>
    <name>TransponderRegistration</name>
    <message>
        <source>Alternatively, you can push the button below to login using an on-screen keyboard.</source>
        <translation>Alternativ können Sie sich mithilfe einer Bildschirmtastatur einloggen.</translation>
    </message>
    <message>
        <source>Alternatively, you can push the button below to scan a QR code and login online.</source>
        <translation>Alternativ können Sie einen QR-Code scannen und sich online einloggen.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Please login with your Accountia account.</source>
        <translation>Bitte loggen Sie sich mit Ihrem Accountia-Account ein.</translation>
    </message>
    <message>
        <source>Please scan the QR code and visit the contained web address.</source>
        <translation>Bitte scannen Sie den QR-Code und besuchen Sie die enthaltene Web-Adresse.</translation>
    </message>
    <message>
        <source>Please scan your transponder.</source>
        <translation>Bitte scannen Sie Ihren Transponder.</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>Registrieren</translation>
    </message>
    <message>
        <source>Register transponder</source>
        <translation>Transponder registrieren</translation>
    </message>
    <message>
        <source>The request failed.</source>
        <translation>Die Anfrage ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>This transponder has already been assigned.</source>
        <translation>Dieser Transponder ist bereits zugeordnet.</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
</context>
</TS>
