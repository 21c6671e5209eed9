/*
 * Checks MediaCrypto from two sides: sealing and opening with AES-256-GCM, and the base64url text
 * form that keys travel in. The cipher tests go from fixed vectors with a given IV to round trips
 * with a fresh IV, then to buffers moved in, empty input and damaged input. A sealed blob is the
 * ciphertext followed by a 16-byte tag, and a refusal shows up as an empty optional, never as
 * partial plaintext. The tests share no state, so they can run alone or in another order.
 */
#include "core/meeting_links.h"
#include "services/media_crypto.h"

#include <QTest>

using namespace kv;

namespace {
// fromHex() skips characters that are not hex digits, so a typo in a vector gives shorter bytes
// rather than an error.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
} // namespace

class TstMediaCrypto : public QObject {
    Q_OBJECT
private slots:
    // AES-256-GCM, 96-bit IV, empty AAD: McGrew & Viega test cases 13-15 (adopted by
    // NIST SP 800-38D) and NIST CAVP gcmEncryptExtIV256.rsp [PTlen=128][AADlen=0] Count 0.
    void matchesPublishedVectors_data()
    {
        // The values streamed into a row must follow the order of these columns, and QFETCH finds
        // a column by this exact name and type.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("blob"); // ciphertext || tag
        // With nothing to encrypt the blob is the 16-byte tag alone.
        QTest::newRow("test case 13: empty plaintext")
            << hex("0000000000000000000000000000000000000000000000000000000000000000") << hex("000000000000000000000000")
            << QByteArray() << hex("530f8afbc74536b9a963b4f1c4cb738b");
        // 16 bytes in, 32 bytes out: 16 of ciphertext and 16 of tag.
        QTest::newRow("test case 14: one zero block")
            << hex("0000000000000000000000000000000000000000000000000000000000000000") << hex("000000000000000000000000")
            << hex("00000000000000000000000000000000")
            << hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        // 64 bytes of plaintext become an 80-byte blob. The last line of hex is the tag.
        QTest::newRow("test case 15: four blocks")
            << hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308") << hex("cafebabefacedbaddecaf888")
            << hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
            << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                   "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                   "b094dac5d93471bdec1a502270e3cc6c");
        QTest::newRow("CAVP 256/96/128/0 count 0")
            << hex("31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22") << hex("0d18e06c7c725ac9e362e1ce")
            << hex("2db5168e932556f8089a0622981d017d")
            << hex("fa4362189661d163fcd6a56d8bf0405ad636ac1bbedd5cc3ee727dc2ab4a9489");
    }
    void matchesPublishedVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, blob);
        // On a refusal the left side becomes the hex of "failed" (6661696c6564). That is 6 bytes,
        // shorter than a tag, so it cannot match an expected blob.
        QCOMPARE(MediaCrypto::encryptWithIv(plain, key, iv).value_or("failed").toHex(), blob.toHex());
        const std::optional<QByteArray> back = MediaCrypto::decrypt(blob, key, iv);
        // QVERIFY leaves the function when it fails, so the optional is not dereferenced while
        // empty. It also tells a refusal from the empty plaintext of test case 13.
        QVERIFY(back);
        QCOMPARE(back->toHex(), plain.toHex());
    }

    void roundTripsWithFreshIvs()
    {
        const QByteArray key = *MediaCrypto::_b64urlDec(genKey());
        // 17 bytes times 1000 is 17000, which is 1062 whole AES blocks and 8 bytes, so the partial
        // last block is covered too.
        const QByteArray plain = QByteArray("vergadernotities ").repeated(1000);
        const auto first = MediaCrypto::encryptWith(plain, key);
        const auto second = MediaCrypto::encryptWith(plain, key);
        QVERIFY(first && second);
        QCOMPARE(first->iv.size(), 12);
        // GCM encrypts as a stream and adds no padding: 17000 bytes plus the 16-byte tag make
        // 17016.
        QCOMPARE(first->blob.size(), plain.size() + 16);
        // The IV must differ for every message under one key. Repeating it in GCM exposes the XOR
        // of the two plaintexts and breaks the authentication.
        QVERIFY(first->iv != second->iv);
        QVERIFY(first->blob != second->blob);
        QCOMPARE(MediaCrypto::decrypt(first->blob, key, first->iv).value_or("failed"), plain);
        QCOMPARE(MediaCrypto::decrypt(second->blob, key, second->iv).value_or("failed"), plain);
        // Each blob opens with its own IV only.
        QVERIFY(!MediaCrypto::decrypt(first->blob, key, second->iv));
    }

    // Moving the only copy in lets the cipher work in that buffer; the results are the same
    // bytes, and arrays the caller still holds are never touched.
    void movedInBuffersGiveTheSameBytes()
    {
        const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray iv = hex("cafebabefacedbaddecaf888");
        const QByteArray plain = QByteArray("Kessmar bestand ").repeated(4096);
        const QByteArray expected = *MediaCrypto::encryptWithIv(plain, key, iv);
        // Compared with newly built bytes, because a QByteArray copy would share the buffer and
        // change along with it.
        QCOMPARE(plain, QByteArray("Kessmar bestand ").repeated(4096)); // the caller's copy is intact

        QByteArray own = plain;
        // The assignment above shares plain's buffer. Detaching gives own a buffer with a single
        // reference, which is the case that may be worked on in place.
        own.detach();
        const std::optional<QByteArray> blob = MediaCrypto::encryptWithIv(std::move(own), key, iv);
        QVERIFY(blob);
        QCOMPARE(*blob, expected);

        QByteArray ownBlob = *blob;
        ownBlob.detach();
        QCOMPARE(MediaCrypto::decrypt(std::move(ownBlob), key, iv).value_or("failed"), plain);

        QByteArray damaged = *blob;
        damaged.detach();
        // Byte 7 lies in the ciphertext, far before the tag, so the tag check has to notice it.
        damaged[7] = char(damaged[7] ^ 1);
        QVERIFY(!MediaCrypto::decrypt(std::move(damaged), key, iv));
        // The failed attempt ran on a detached copy, so the blob it was copied from must still
        // open.
        QCOMPARE(MediaCrypto::decrypt(*blob, key, iv).value_or("failed"), plain);
    }

    void emptyFileIsTheTagAlone()
    {
        const QByteArray key(32, 'k');
        const auto sealed = MediaCrypto::encryptWith(QByteArray(), key);
        QVERIFY(sealed);
        QCOMPARE(sealed->blob.size(), 16);
        const auto back = MediaCrypto::decrypt(sealed->blob, key, sealed->iv);
        // An empty file has to come back as a present but empty value. Callers could not tell it
        // from a failure otherwise.
        QVERIFY(back);
        QVERIFY(back->isEmpty());
    }

    void refusesDamageAndWrongInputs()
    {
        const QByteArray key(32, 'k');
        const QByteArray plain("een geheim bestand");
        const auto sealed = *MediaCrypto::encryptWith(plain, key);
        QByteArray lastByte = sealed.blob;
        // The last byte belongs to the tag, while the first byte, changed below, belongs to the
        // ciphertext. Damage to either part must be refused.
        lastByte[lastByte.size() - 1] = char(lastByte.back() ^ 1);
        QByteArray firstByte = sealed.blob;
        firstByte[0] = char(firstByte[0] ^ 0x80);
        QByteArray otherKey = key;
        otherKey[5] = 'x';

        // 15 bytes cannot even hold a tag.
        QVERIFY(!MediaCrypto::decrypt(sealed.blob.left(15), key, sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(QByteArray(), key, sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(lastByte, key, sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(firstByte, key, sealed.iv));
        // Dropping or adding one byte at the end moves the window that is read as the tag, so both
        // lengths fail.
        QVERIFY(!MediaCrypto::decrypt(sealed.blob.chopped(1), key, sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(sealed.blob + '\0', key, sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(sealed.blob, otherKey, sealed.iv));
        // Key and IV lengths must match exactly: 31 or 33 key bytes and an 11-byte IV are refused,
        // not padded or cut.
        QVERIFY(!MediaCrypto::decrypt(sealed.blob, key.left(31), sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(sealed.blob, key + 'x', sealed.iv));
        QVERIFY(!MediaCrypto::decrypt(sealed.blob, key, sealed.iv.left(11)));
        // 16 bytes would be a valid AES-128 key, but this format takes 32-byte keys.
        QVERIFY(!MediaCrypto::encryptWith(plain, key.left(16)));
        QVERIFY(!MediaCrypto::encryptWith(plain, QByteArray()));
        // The untouched blob still opens: the failures above were the damage, not the setup.
        QCOMPARE(MediaCrypto::decrypt(sealed.blob, key, sealed.iv).value_or("failed"), plain);
    }

    void base64UrlTexts()
    {
        // The lengths leave every remainder modulo 3, so the standard encoding would end in no,
        // one or two "=" signs.
        for (const int n : {32, 12, 0, 1, 2, 3, 100}) {
            QByteArray bytes(n, Qt::Uninitialized);
            for (int i = 0; i < n; ++i)
                bytes[i] = char(0xFB + i); // 0xFB.. gives "+" and "/" in standard base64
            const QString text = MediaCrypto::_b64urlEnc(bytes);
            QVERIFY2(!text.contains('+') && !text.contains('/') && !text.contains('='), qPrintable(text));
            QCOMPARE(MediaCrypto::_b64urlDec(text).value_or("failed"), bytes);
            // Qt keeps the trailing "=" here, so this checks that the decoder takes padded text as
            // well.
            QCOMPARE(MediaCrypto::_b64urlDec(QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)))
                         .value_or("failed"),
                     bytes);
        }
        // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, and 12 bytes take
        // exactly 16.
        QCOMPARE(MediaCrypto::_b64urlEnc(QByteArray(32, 'a')).size(), 43);
        QCOMPARE(MediaCrypto::_b64urlEnc(QByteArray(12, 'a')).size(), 16);
        // fb ff splits into 62, 63 and 60 (the last four bits and two zeros), which are "-", "_"
        // and "8".
        QCOMPARE(MediaCrypto::_b64urlEnc(hex("fbff")), QStringLiteral("-_8"));
        QCOMPARE(MediaCrypto::_b64urlDec(QStringLiteral("-_8")).value_or("failed"), hex("fbff"));
        // A meeting key text decodes to exactly the 32 file-key bytes.
        QCOMPARE(MediaCrypto::_b64urlDec(genKey()).value_or("failed").size(), 32);
    }

    void base64UrlRejectsNonBase64_data()
    {
        QTest::addColumn<QString>("text");
        // One character left over after whole groups of four holds 6 bits, too few for a byte.
        QTest::newRow("4k+1 characters") << "QUJDR";
        QTest::newRow("one character") << "Q";
        QTest::newRow("padding counts toward the length") << "QUJD=";
        QTest::newRow("space") << "QU JD";
        QTest::newRow("punctuation") << "QUJ$";
        // Eight characters pass a length check, and each half is valid alone, so the position of
        // the padding is what must be refused.
        QTest::newRow("padding in the middle") << "QQ==QUJD";
        QTest::newRow("non-Latin character") << QStringLiteral("QUJé");
    }
    void base64UrlRejectsNonBase64()
    {
        QFETCH(QString, text);
        // QByteArray::fromBase64() skips invalid characters by default, so a decoder has to ask
        // for strictness to pass these rows.
        QVERIFY(!MediaCrypto::_b64urlDec(text));
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstMediaCrypto)
#include "tst_media_crypto.moc"
