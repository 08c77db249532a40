// The one decision whether a message expects an answer, shared by every protocol of the gateway.
#include <gtest/gtest.h>

#include <string>

#include "tools/lan/core/Answer.h"

using namespace LbPmxLan;

namespace {

struct SCase {
    const char* m_pText;
    EAnswer m_eAnswer;
};

void expectAll(const std::initializer_list<SCase>& cases)
{
    for (const SCase& c : cases)
        EXPECT_EQ(static_cast<int>(c.m_eAnswer), static_cast<int>(answerOf(c.m_pText))) << '"' << c.m_pText << '"';
}

TEST(LanAnswer, QueriesAreAnsweredNowWhereverTheQuestionMarkStandsOutsideStrings)
{
    expectAll({{"*IDN?", EAnswer::Now},
               {"*opc?", EAnswer::Now},
               {"  \t:syst:err?\n", EAnswer::Now},
               {"MEAS?", EAnswer::Now},
               {"READ?", EAnswer::Now},
               {"FETCh?", EAnswer::Now},
               {"fetc?", EAnswer::Now},
               {"SENS:FREQ? MAX", EAnswer::Now},
               {"FREQ 1e9;*OPC?", EAnswer::Now},
               {"INIT;FETC?", EAnswer::Now},
               {"DISP:TEXT 'x';*OPC?", EAnswer::Now},
               {"DISP:TEXT \"a \"\"quoted?\"\" word\";SYST:ERR?", EAnswer::Now}});
}

TEST(LanAnswer, AQuestionMarkInAStringOrABlockIsNoQuery)
{
    expectAll({{"DISP:TEXT \"why?\"", EAnswer::None},
               {"DISP:TEXT 'why?'", EAnswer::None},
               {"DISP:TEXT \"it's?\"", EAnswer::None},
               {"DISP:TEXT 'say \"?\"'", EAnswer::None},
               {"DISP:TEXT \"a \"\"quoted?\"\" word\"", EAnswer::None},
               {"DISP:TEXT \"unterminated ?", EAnswer::None},
               {"DATA #15ab?de", EAnswer::None},
               {"DATA #15ab?de;*OPC?", EAnswer::Now},
               {"DATA #0 binary ? to the end", EAnswer::None},
               {"DATA #9999", EAnswer::None}, // a block longer than the message ends it
               {"DATA #2", EAnswer::None}});
}

TEST(LanAnswer, MeasurementsStartedForALaterReadAreAnsweredLater)
{
    expectAll({{"INIT", EAnswer::Later},
               {"init", EAnswer::Later},
               {"  :INITiate\r\n", EAnswer::Later},
               {"INIT:IMM", EAnswer::Later},
               {"initiate:immediate", EAnswer::Later},
               {"*TRG", EAnswer::Later},
               {"*trg\n", EAnswer::Later},
               {"FREQ 1e9;INIT", EAnswer::Later},
               {"INIT:CONT ON; INIT", EAnswer::Later},
               {"DISP:TEXT \";\";INIT", EAnswer::Later}});
}

TEST(LanAnswer, CommandsExpectNothing)
{
    expectAll({{"", EAnswer::None},
               {"   ", EAnswer::None},
               {"*CLS", EAnswer::None},
               {"*RST;*CLS", EAnswer::None},
               {"INIT:CONT ON", EAnswer::None},
               {"initiate:continuous 1", EAnswer::None},
               {"INITIALIZE", EAnswer::None},
               {"ABOR", EAnswer::None},
               {"FREQ 1e9", EAnswer::None},
               {"DISP:TEXT \"INIT\"", EAnswer::None},
               {"DISP:TEXT \"x;INIT\"", EAnswer::None},
               {"SYST:COMM 'a;*TRG'", EAnswer::None}});
    EXPECT_FALSE(expectsAnswer("*CLS"));
    EXPECT_TRUE(expectsAnswer("INIT"));
    EXPECT_TRUE(expectsAnswer("*IDN?"));
    EXPECT_EQ(EAnswer::Now, answerOf(std::string("A\0?", 3))); // the length counts, not a zero byte
}

} // namespace
