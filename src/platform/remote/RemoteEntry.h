#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace velquin {

// One name of a remote directory listing, as the protocol layer read it.
struct RemoteEntry {
    QString name;          // decoded for display and for later commands
    QByteArray rawName;    // the bytes the server sent, so the name can be sent back unchanged
    qint64 size = 0;
    bool isDirectory = false;
    bool isLink = false;
    QDateTime modified;    // UTC; invalid when the listing gave no time
    // How finely the listing gave the time: a LIST line shows minutes, and
    // only the day for an old file; MLSD, MDTM and SFTP give seconds.
    enum class TimePrecision : quint8 { Seconds, Minutes, Days };
    TimePrecision timePrecision = TimePrecision::Seconds;
    // The time is the server's own clock time, taken as UTC for want of its
    // zone (a LIST line); a site's time-zone offset corrects it. MLSD, MDTM,
    // SFTP and epoch stamps are true UTC.
    bool serverClock = false;
    // False when the listing gave no usable byte count for this entry (a size
    // that is negative, not a number or too large, or one counted in tracks or
    // records); size is then 0.
    bool sizeKnown = true;
    // The size is an estimate ("1.3M", or VMS blocks of 512 bytes): shown,
    // never taken as the file's length for a resume or a completeness check.
    bool sizeApproximate = false;
    // A byte count to rely on: known and no estimate. An unknown size (0) is no
    // empty file, so whatever shows or compares it treats it as an estimate.
    bool sizeExact() const { return sizeKnown && !sizeApproximate; }
    // Unix mode bits (type and permissions) where the server gave them, else 0.
    quint32 permissions = 0;

    // File-attribute word in the numbering the directory entries use.
    static constexpr quint32 kAttrDirectory = 0x10;
    static constexpr quint32 kAttrNormal = 0x80;
    static constexpr quint32 kAttrLink = 0x400;
    quint32 attributes() const
    {
        return (isDirectory ? kAttrDirectory : kAttrNormal) | (isLink ? kAttrLink : 0);
    }
};

// Entries a listing left out because the server's name for one is no plain
// name in the folder: how many for each reason, with the first few names as
// they were sent.
struct ListingOmissions {
    static constexpr int kExamples = 3;
    struct Reason {
        int count = 0;
        QList<QByteArray> examples;
    };
    Reason pathNames; // holding '/' or NUL: they would address something else
    Reason longNames; // longer than a name may be
    // Lines of a listing that no form reads: what they stood for is unknown,
    // so nothing may be taken as missing for them.
    Reason unreadLines;

    int count() const { return pathNames.count + longNames.count + unreadLines.count; }
    void addUnread(QByteArrayView line)
    {
        ++unreadLines.count;
        if (unreadLines.examples.size() < kExamples)
            unreadLines.examples.append(line.trimmed().toByteArray());
    }
    void add(const QByteArray& name)
    {
        Reason& reason = name.contains('/') || name.contains('\0') ? pathNames : longNames;
        ++reason.count;
        if (reason.examples.size() < kExamples)
            reason.examples.append(name);
    }
};

// The FTP layer's first name for it.
using FtpEntry = RemoteEntry;

} // namespace velquin
