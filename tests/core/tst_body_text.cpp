/*
 * Checks the steps that turn the bytes of an HTTP answer into values the program can use.
 * decodeBodyText() picks the charset from the Content-Type and gives no text when the bytes don't
 * fit it. parseJsonObjectBody() follows the same charset rule and accepts only a JSON object. On
 * such an object isOkTrue() reads the success flag, while jsonTextForm() turns a single value into
 * text. The tests share no state and can run in any order.
 */
#include "core/body_text.h"
#include "core/json_text.h"

#include <QJsonArray>
#include <QTest>

using namespace kv;

class TstBodyText : public QObject {
    Q_OBJECT
private slots:
    // A usable charset named in the header wins. Without one, JSON is read as UTF-8 and everything
    // else as ISO-8859-1, also when the type is missing or the charset unknown. Type, parameter
    // name and charset are matched without regard to case.
    void decodesByCharsetRule_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The same word in two encodings: é is the two bytes C3 A9 in UTF-8 and the single byte E9
        // in ISO-8859-1. UTF-8 read as ISO-8859-1 therefore shows as "CafÃ©", which tells which
        // rule was applied.
        const QByteArray utf8 = "Caf\xC3\xA9";
        const QByteArray latin1 = "Caf\xE9";
        const QString cafe = QStringLiteral("Café");
        QTest::newRow("json without charset is UTF-8") << QByteArray("application/json") << utf8 << cafe;
        QTest::newRow("json, upper case type") << QByteArray("Application/JSON") << utf8 << cafe;
        QTest::newRow("named utf-8") << QByteArray("text/html; charset=utf-8") << utf8 << cafe;
        QTest::newRow("quoted charset") << QByteArray("text/plain; charset=\"UTF-8\"") << utf8 << cafe;
        QTest::newRow("charset after another parameter")
            << QByteArray("application/json; q=1; Charset=ISO-8859-1") << latin1 << cafe;
        QTest::newRow("named latin1 on json") << QByteArray("application/json; charset=iso-8859-1") << latin1 << cafe;
        QTest::newRow("text without charset is ISO-8859-1")
            << QByteArray("text/plain") << utf8 << QStringLiteral("CafÃ©");
        QTest::newRow("no Content-Type is ISO-8859-1") << QByteArray() << latin1 << cafe;
        QTest::newRow("unusable charset is ISO-8859-1")
            << QByteArray("application/json; charset=x-unknown") << latin1 << cafe;
        // Qt knows "System" as the name of the machine's own encoding. Accepting it would make the
        // result depend on the computer, so it is handled like an unknown charset.
        QTest::newRow("Qt's System is no charset")
            << QByteArray("application/json; charset=System") << utf8 << QStringLiteral("CafÃ©");
        // The length is given because the text holds zero bytes; without it the array would end
        // after "C". Four characters of two bytes make 8.
        QTest::newRow("utf-16le") << QByteArray("application/json; charset=utf-16le")
                                  << QByteArray("C\0a\0f\0\xE9\0", 8) << cafe;
        QTest::newRow("us-ascii") << QByteArray("text/plain; charset=us-ascii") << QByteArray("ok") << "ok";
    }
    void decodesByCharsetRule()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const std::optional<QString> decoded = decodeBodyText(body, contentType);
        QVERIFY(decoded);
        QCOMPARE(*decoded, text);
    }

    void bytesInvalidInTheirCharsetFail()
    {
        // No text at all instead of one with replacement characters. E9 opens a three-byte
        // sequence in UTF-8, which ends too early here and meets a "!" in the next line; in
        // US-ASCII any byte above 7F is invalid.
        QVERIFY(!decodeBodyText("Caf\xE9", "application/json"));
        QVERIFY(!decodeBodyText("Caf\xE9!", "text/plain; charset=utf-8"));
        QVERIFY(!decodeBodyText("Caf\xE9", "text/plain; charset=us-ascii"));
    }

    void parsesOnlyJsonObjects()
    {
        // The charset rule comes before the JSON parser: E9 is invalid as UTF-8, but text/plain
        // makes it é. The type itself needn't be JSON.
        const auto object = parseJsonObjectBody("{\"title\":\"Caf\xE9\"}", "text/plain");
        QVERIFY(object);
        QCOMPARE(object->value("title").toString(), QStringLiteral("Café"));
        QVERIFY(!parseJsonObjectBody("[1,2]", "application/json"));
        QVERIFY(!parseJsonObjectBody("\"text\"", "application/json"));
        QVERIFY(!parseJsonObjectBody("<html>oops</html>", "text/html"));
        QVERIFY(!parseJsonObjectBody("{\"a\":1} trailing", "application/json"));
        QVERIFY(!parseJsonObjectBody("", "application/json"));
    }

    void okMeansTheValueTrue_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        // Only the JSON boolean true counts; 1 and "true" don't.
        QTest::newRow("true") << QByteArray(R"({"ok":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"ok":false})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("one") << QByteArray(R"({"ok":1})") << false;
        QTest::newRow("text true") << QByteArray(R"({"ok":"true"})") << false;
        QTest::newRow("null") << QByteArray(R"({"ok":null})") << false;
    }
    void okMeansTheValueTrue()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        // Dereferenced without a check, so each row has to hold a valid JSON object.
        QCOMPARE(isOkTrue(*parseJsonObjectBody(json, "application/json")), ok);
    }

    void textForms_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QJsonValue(QStringLiteral("1.2.3")) << "1.2.3";
        // Missing and null both give an empty text, so the caller can't tell them apart
        // afterwards.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
        QTest::newRow("whole number") << QJsonValue(2) << "2";
        // A JSON number is a double, but a whole one must come out without exponent or decimals.
        QTest::newRow("large whole number") << QJsonValue(1797400000.0) << "1797400000";
        QTest::newRow("fraction") << QJsonValue(7.9) << "7.9";
        QTest::newRow("negative") << QJsonValue(-3) << "-3";
        QTest::newRow("bool") << QJsonValue(true) << "true";
        // Arrays and objects become compact JSON, without spaces.
        QTest::newRow("array") << QJsonValue(QJsonArray{1, QStringLiteral("a")}) << "[1,\"a\"]";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"a", false}}) << "{\"a\":false}";
    }
    void textForms()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(jsonTextForm(value), text);
    }
};

QTEST_GUILESS_MAIN(TstBodyText)
#include "tst_body_text.moc"
