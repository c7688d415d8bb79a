/*
 * Checks the prompt texts and cache keys built by ai_prompts. contextText joins neighbour
 * sentences into one block of bounded length, the prompt builders insert that block word for word,
 * and the cache-key builders hash the same inputs into stable names. The data-driven tests pair a
 * _data table with a slot that fetches and compares. The expected texts are whole literal prompts,
 * so any wording change in the builders must be copied here. Each test runs under its own
 * TempHome, made in init and dropped in cleanup.
 */
#include "features/study/domain/ai_prompts.h"
#include "support/temp_home.h"

#include <QTest>

#include <memory>

using namespace parlowen;

namespace {

// Builds QStrings from UTF-8 literals, so the Chinese, emoji and BOM cases below depend on this
// source file being read as UTF-8.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class TestAiPrompts : public QObject {
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void contextText_data()
    {
        QTest::addColumn<QStringList>("sentences");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        QTest::newRow("none") << QStringList() << 400 << QString();
        // Sentences that are empty or only whitespace, including a lone U+FEFF, are dropped before
        // joining; the kept ones are joined by a space and a newline, so "A." and "B." become "A.
        // \nB.".
        QTest::newRow("blank sentences are skipped")
            << QStringList{u("A."), u("  "), QString(), u("\t\n"), u("\uFEFF"), u("B.")} << 400 << u("A. \nB.");
        // Trimming only decides whether a sentence is kept: " A. " keeps its spaces, so the
        // joint's space follows the trailing one and gives two blanks before the newline.
        QTest::newRow("kept sentences are not trimmed") << QStringList{u(" A. "), u("B.")} << 400 << u(" A.  \nB.");
        // The limit counts UTF-16 units of the joined text, not of each sentence: "abcdef \ngh" is
        // cut to its first 5 units and the second sentence never appears.
        QTest::newRow("cut to the limit") << QStringList{u("abcdef"), u("gh")} << 5 << u("abcde");
        // Cutting happens after joining, so a limit of 4 keeps "abc" plus the joint's space and
        // drops the newline.
        QTest::newRow("cut inside the joint") << QStringList{u("abc"), u("def")} << 4 << u("abc ");
        QTest::newRow("exactly the limit") << QStringList{u("abc"), u("def")} << 8 << u("abc \ndef");
        // U+1F600 takes two UTF-16 units, so "a", the pair and "b" make 4 units; a limit of 3
        // keeps "a" and the whole pair.
        QTest::newRow("a surrogate pair counts two") << QStringList{u("a\U0001F600b")} << 3 << u("a\U0001F600");
        // With a limit of 2 only "a" and the high surrogate 0xD83D remain; the cut is by code
        // unit, with no adjustment for pairs.
        QTest::newRow("a cut can split a surrogate pair")
            << QStringList{u("a\U0001F600b")} << 2 << (u("a") + QChar(0xD83D));
        // 300 x's, the two-unit joint and 98 y's add up to 400 units, which is the value
        // kWordContextLimit must have for this row to pass.
        QTest::newRow("word look-up limit")
            << QStringList{QString(300, QLatin1Char('x')), QString(300, QLatin1Char('y'))}
            << ai_prompts::kWordContextLimit
            << (QString(300, QLatin1Char('x')) + u(" \n") + QString(98, QLatin1Char('y')));
        // A single 700-unit sentence is cut to 600 units, the value this row fixes for
        // kSentenceContextLimit.
        QTest::newRow("sentence limit") << QStringList{QString(700, QLatin1Char('x'))}
                                        << ai_prompts::kSentenceContextLimit << QString(600, QLatin1Char('x'));
    }

    void contextText()
    {
        QFETCH(QStringList, sentences);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(ai_prompts::contextText(sentences, limit), expected);
    }

    void wordLookupTexts()
    {
        // The word look-up system text takes no arguments, unlike the grammar system text, which
        // names both languages.
        QCOMPARE(ai_prompts::wordLookupSystemText(),
                 u("You are a concise bilingual dictionary with context awareness. "
                   "Output only the final answer without chain-of-thought."));
        const QString expected = u("You are a concise bilingual dictionary.\n"
                                   "Definitions must be in Chinese. Examples should include the source sentence and "
                                   "its Chinese translation.\n"
                                   "Also provide short lists of synonyms and antonyms in the source language.\n"
                                   "Word: \"run\"\n"
                                   "Source Language: English\n"
                                   "Target Language: Chinese\n"
                                   "Context (neighbor sentences, for sense disambiguation only):\n"
                                   "He runs. \nShe runs.\n"
                                   "\n"
                                   "Instructions: Do not reuse or reference the context in examples. Create "
                                   "unrelated, general usage examples.\n"
                                   "Output exactly 5 lines total, in this order: \n"
                                   "1) Meaning in Chinese.\n"
                                   "2) Example 1 in English — translation in Chinese.\n"
                                   "3) Example 2 in English — translation in Chinese.\n"
                                   "4) Synonyms: comma-separated English terms (3-6 items).\n"
                                   "5) Antonyms: comma-separated English terms (0-6 items; can be none).");
        // The context argument is inserted as given after its header and followed by a blank line;
        // the prompt neither joins nor trims it, so callers pass the output of contextText.
        QCOMPARE(ai_prompts::wordLookupPrompt(u("run"), u("English"), u("Chinese"), u("He runs. \nShe runs.")),
                 expected);
        // The dashes are em dashes with a blank on each side.
        QVERIFY(expected.contains(QStringLiteral(" \u2014 translation")));
    }

    void grammarTexts()
    {
        QCOMPARE(ai_prompts::grammarSystemText(u("English"), u("Chinese")),
                 u("You are a precise grammar expert for English. Use Chinese for explanations; output the "
                   "Paraphrase in English. Output only the final answer."));
        // The sentence is wrapped in triple-quote fences on their own lines, and the source
        // language appears both in the opening line and in the Paraphrase rule.
        QCOMPARE(ai_prompts::grammarPrompt(u("I saw her."), u("English"), u("Chinese"), u("Hi. \nBye.")),
                 u("Analyze the following English sentence.\n"
                   "Your output must be in Chinese. Use concise, clear bullet points.\n"
                   "Organize into six sections (translate section headers into Chinese):\n"
                   "1) Translation\n"
                   "2) Grammar Points\n"
                   "3) Common Phrases\n"
                   "4) Sentence Structure\n"
                   "5) Tense / Aspect / Mood\n"
                   "6) Paraphrase (in original English; not a translation)\n"
                   "Context (neighbor sentences):\n"
                   "Hi. \nBye.\n"
                   "\n"
                   "Sentence:\n"
                   "\"\"\"\n"
                   "I saw her.\n"
                   "\"\"\"\n"
                   "\n"
                   "Rules: Be concise. Use Chinese for explanation sections; write the Paraphrase in English. "
                   "Output only the final answer without chain-of-thought."));
    }

    void translationTexts()
    {
        QCOMPARE(ai_prompts::translationSystemText(),
                 u("You are a helpful translator. Output only the final translation without chain-of-thought."));
        // An empty context still keeps its header, so an empty line and the blank separator come
        // before "Sentence:"; language names are used as given, here a source name in its own
        // script.
        QCOMPARE(ai_prompts::translationPrompt(u("我看见了她。"), u("中文"), u("English"), QString()),
                 u("Translate the sentence to English. Source language: 中文.\n"
                   "Context (neighbor sentences):\n"
                   "\n"
                   "\n"
                   "Sentence:\n"
                   "\"\"\"\n"
                   "我看见了她。\n"
                   "\"\"\"\n"
                   "\n"
                   "Return only the translation. Keep concise."));
    }

    // Expected digests were computed outside the program, e.g.
    // printf '%s' 'w|en|zh|m|c' | sha1sum
    void cacheKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Word keys carry a v2 marker before the 40-digit hex SHA-1, while the sentence keys below
        // have none.
        QTest::newRow("word look-up") << ai_prompts::wordLookupCacheKey(u("w"), u("en"), u("zh"), u("m"), u("c"))
                                      << u("word_lookup_cache_v2_5ae4a19672f426484784add1a3e8661089a71682");
        // The non-ASCII word and target language are hashed as UTF-8, and an empty context still
        // takes part in the key.
        QTest::newRow("word look-up, UTF-8 and empty context")
            << ai_prompts::wordLookupCacheKey(u("café"), u("English"), u("中文"), u("m"), QString())
            << u("word_lookup_cache_v2_8f847a11ca6719d5d01dd69a241c3a2d0c151f6a");
        // Built through contextText the way callers do it, so the blank " " sentence is dropped
        // and the hashed context is "He runs. \nShe runs.".
        QTest::newRow("word look-up with a made context")
            << ai_prompts::wordLookupCacheKey(
                   u("run"), u("English"), u("Chinese"), u("gpt-4o-mini"),
                   ai_prompts::contextText({u("He runs."), u(" "), u("She runs.")}, ai_prompts::kWordContextLimit))
            << u("word_lookup_cache_v2_155026389ecb7fb4e734f06a59f4533776ce9052");
        // The sentence digests put the languages and model before the sentence.
        QTest::newRow("grammar") << ai_prompts::grammarCacheKey(u("s"), u("en"), u("zh"), u("m"), u("c"))
                                 << u("sentence_grammar_cache_93d0c533c44d72de2c455dc9511dcc54d9f147e5");
        // Grammar and translation hash identical inputs to the same digest; only the prefix keeps
        // their cache entries apart.
        QTest::newRow("translation") << ai_prompts::translationCacheKey(u("s"), u("en"), u("zh"), u("m"), u("c"))
                                     << u("sentence_translate_cache_93d0c533c44d72de2c455dc9511dcc54d9f147e5");
    }

    void cacheKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(key, expected);
    }

    // Blank sentences must not change a key, while any change to a sentence, the model or the
    // target language must change it.
    void cacheKeysFollowEveryValue()
    {
        const QStringList context{u("He runs."), u("She runs.")};
        const QStringList withBlanks{u(""), u("He runs."), u("  \t"), u("She runs."), u("\n")};
        const auto wordKey = [](const QStringList& sentences, const QString& model, const QString& target) {
            return ai_prompts::wordLookupCacheKey(u("run"), u("English"), target, model,
                                                  ai_prompts::contextText(sentences, ai_prompts::kWordContextLimit));
        };
        const QString base = wordKey(context, u("m"), u("Chinese"));
        // contextText removes the blank entries in withBlanks, so the joined text, and therefore
        // the key, match those built from context.
        QCOMPARE(wordKey(withBlanks, u("m"), u("Chinese")), base);
        QVERIFY(wordKey({u("He runs."), u("She ran.")}, u("m"), u("Chinese")) != base);
        QVERIFY(wordKey(context, u("m2"), u("Chinese")) != base);
        QVERIFY(wordKey(context, u("m"), u("Japanese")) != base);

        const QString sentenceContext = ai_prompts::contextText(withBlanks, ai_prompts::kSentenceContextLimit);
        QCOMPARE(sentenceContext, ai_prompts::contextText(context, ai_prompts::kSentenceContextLimit));
        const QString grammar = ai_prompts::grammarCacheKey(u("s"), u("English"), u("Chinese"), u("m"),
                                                            sentenceContext);
        const QString translation = ai_prompts::translationCacheKey(u("s"), u("English"), u("Chinese"), u("m"),
                                                                    sentenceContext);
        QVERIFY(grammar.startsWith(u("sentence_grammar_cache_")));
        QVERIFY(translation.startsWith(u("sentence_translate_cache_")));
        // Six is the length of "cache_", so both sides are the hex digest after the prefix; equal
        // digests show that the two kinds hash the same fields.
        QCOMPARE(grammar.mid(grammar.indexOf(u("cache_")) + 6), translation.mid(translation.indexOf(u("cache_")) + 6));
        // The sentence itself is part of the digest, so changing it gives a new key.
        QVERIFY(ai_prompts::grammarCacheKey(u("s2"), u("English"), u("Chinese"), u("m"), sentenceContext) != grammar);
    }

private:
    // Each test function gets its own: init replaces it and cleanup resets it, so no test starts
    // with another's TempHome.
    std::unique_ptr<test::TempHome> m_home;
};

// Runs the slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestAiPrompts)
#include "tst_ai_prompts.moc"
