// The number the door calls back: the caller confirms or edits the number
// of the user record (ten digits at least), then picks one of three dial
// forms, which lands in DialNumber.
#pragma once

#include "util/shortstr.h"

namespace door {

// Returns only when the caller chose Continue with ten digits in the
// record's phone field, formatted ###-###-####.
void ConfirmNumber();
// Sets DialNumber; leaves the record's phone field as its ten digits. With
// the board's area code in telver.cfg, forms 2 and 3 are offered only for a
// number in that area code.
void ChooseDialNumber();
// Whether forms 2 and 3 reach the number of these ten digits: always when
// the door does not know its own area code.
bool LocalFormsReach(const util::ShortStr& digits);
// The number dialled as form 1 makes it: "1" and the ten digits.
util::ShortStr WholeNumber(const util::ShortStr& digits);

util::ShortStr DigitsOnly(const util::ShortStr& text);
// ###-###-#### from the first ten characters, each piece as long as the
// text reaches.
util::ShortStr FormatPhone(const util::ShortStr& text);
util::ShortStr UpperCased(const util::ShortStr& text);

}  // namespace door
