<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>OfflineLine</name>
    <message numerus="yes">
        <source>%n scan(s) will be sent later</source>
        <translation>
            <numerusform>%n scan will be sent later</numerusform>
            <numerusform>%n scans will be sent later</numerusform>
        </translation>
    </message>
</context>
</TS>
