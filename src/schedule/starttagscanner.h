#pragma once

#include <QByteArray>

// Finds start tags with more attributes than any schedule has, before the document is parsed.
// The XML reader compares every attribute of an element with every other one once the tag is
// complete, so a single element with 100,000 attributes (about a megabyte) keeps it busy for
// most of a minute; such a tag must never reach it. The scan is lexical: comments, processing
// instructions, CDATA sections, declarations and end tags are skipped, and each "=" outside
// quotes in a start tag counts as one attribute. A document the scan cannot make sense of is
// left to the reader, which refuses it on its own.
class StartTagScanner
{
public:
    static constexpr int MaxAttributes = 64;

    // The offset of the "<" of the first start tag with more than MaxAttributes attributes, or
    // -1 when there is none. The tag's name goes to *name.
    static int firstOverfullTag(const QByteArray &document, QByteArray *name);

private:
    explicit StartTagScanner(const QByteArray &document);

    int scan(QByteArray *name);
    bool skipPast(int from, const char *terminator);
    bool skipDeclaration(int from);
    // Leaves _pos after the tag; true when the tag has too many attributes.
    bool startTagIsOverfull(int from);
    bool startsWith(int at, const char *text) const;

    const char *_data;
    int _size;
    int _pos = 0;
};
