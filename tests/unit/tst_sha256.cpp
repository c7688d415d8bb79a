/*
 * Checks Sha256 against fixed known digests and against QCryptographicHash. hexOf hashes a whole
 * buffer in one call, while addData followed by hexResult feeds the same data in pieces and must
 * give the same lowercase hex digest.
 */
#include "core/utils/sha256.h"

#include <QCryptographicHash>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstSha256 : public QObject {
    Q_OBJECT

private slots:
    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        QTest::newRow("abc") << "abc"_ba << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
        // At 56 bytes this input leaves too little room for the padding and length in one 64-byte
        // block, so hashing it takes two blocks.
        QTest::newRow("two blocks") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"_ba
                                    << u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"_s;
    }
    void knownDigests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(Sha256::hexOf(input), digest);
    }

    // Fed in pieces of every size, the digest is the one of the whole; after
    // a result the hash starts over.
    void piecesGiveTheDigestOfTheWhole()
    {
        // Fills the buffer deterministically so every run hashes the same bytes.
        QByteArray data(200'000, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 131) ^ (i >> 7));
        const QString whole = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        Sha256 hash;
        // Sizes 63, 64 and 65 fall just short of, on and just past the 64-byte block boundary.
        // Reusing one object for every size makes each pass depend on the reset after the previous
        // hexResult.
        for (int piece : {1, 63, 64, 65, 4096, 65536}) {
            for (qsizetype at = 0; at < data.size(); at += piece)
                hash.addData(QByteArrayView(data.constData() + at, qMin<qsizetype>(piece, data.size() - at)));
            QCOMPARE(hash.hexResult(), whole);
        }
        QCOMPARE(hash.hexResult(), Sha256::hexOf({}));
    }
};

QTEST_GUILESS_MAIN(TstSha256)

#include "tst_sha256.moc"
