/*
 * Field objects that translate typed accessors such as integer, float, string, date and bytes into
 * the native bytes of a record buffer and back. Every read ends in GetData, which asks the owning
 * dataset's GetFieldData; during validation it copies the pending FValueBuffer instead. Every
 * write ends in SetData, which goes to the dataset's WriteFieldData. The base TField raises an
 * access error for each typed accessor, and each subclass overrides the ones its type supports.
 * Integer, float and date subclasses share range and format logic and differ only in their
 * ReadX/WriteX storage width. BCD helpers convert packed decimals to an int64 scaled to four
 * decimals, and CreateFieldOfType picks the class for a field type and applies the definition's
 * size.
 */
#include "platform/dataset/field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/tarnexcn/errors.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

std::string RangeText(double v) { return FloatToStr(v); }

// Rounds half to even, as the platform's Round does.
double RoundEven(double v) { return std::nearbyint(v); }

}  // namespace

// --- BCD ---

bool BCDToCurr(const TBcd& bcd, int64_t& currency) {
  // currency is zeroed first, so every false return leaves 0 behind.
  currency = 0;
  int precision = bcd.Precision;
  // The low six bits hold the number of decimal places and the top bit the sign; bit 6 is ignored.
  int places = bcd.SignSpecialPlaces & 0x3F;
  bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  if (precision > 64 || places > precision) return false;
  // keep counts all integer digits plus at most four decimals. Example: precision 8 and places 6
  // for 12.345678 gives keep 6, so acc becomes 123456. Digit 7 at index 6 rounds it up to 123457,
  // which is 12.3457 in four-decimal units.
  int keep = precision - places + std::min(places, 4);
  uint64_t acc = 0;
  bool roundUp = false;
  for (int k = 0; k < precision; ++k) {
    // Digits are packed two per byte, the even index in the high nibble. A nibble above 9 makes
    // the BCD invalid.
    uint8_t byte = bcd.Fraction[k / 2];
    int digit = (k % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (digit > 9) return false;
    if (k < keep) {
      // This tests for overflow before the multiply-add, so the result never wraps silently.
      if (acc > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
      acc = acc * 10 + digit;
    } else if (k == keep) {
      // Only the first dropped digit decides the rounding, half up on the magnitude; later digits
      // are ignored.
      roundUp = digit >= 5;
    }
  }
  // This scales to exactly four decimals. For example, 12.34 with places 2 gives acc 1234, which
  // becomes 123400.
  for (int k = places; k < 4; ++k) {
    if (acc > std::numeric_limits<uint64_t>::max() / 10) return false;
    acc *= 10;
  }
  if (roundUp) ++acc;
  // A negative value may reach one more than INT64_MAX, since int64's minimum has no positive
  // counterpart.
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (acc > limit) return false;
  // Negating in unsigned arithmetic and then converting yields the negative value, including
  // INT64_MIN, without signed overflow.
  currency = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

TBcd CurrToBCD(int64_t currency, int decimals) {
  // Decimals outside 0..4 are clamped, because the input only carries four.
  decimals = std::clamp(decimals, 0, 4);
  bool negative = currency < 0;
  // Taking the magnitude in unsigned arithmetic also works for INT64_MIN.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  uint64_t divisor = 1;
  // divisor removes the decimals beyond the requested count; decimals 2 gives 100, and decimals 4
  // gives 1, which skips rounding.
  for (int k = decimals; k < 4; ++k) divisor *= 10;
  uint64_t rest = magnitude % divisor;
  magnitude /= divisor;
  // Example: 123456 (12.3456) with decimals 2 leaves magnitude 1234 and rest 56. Since 112 >= 100,
  // the magnitude becomes 1235, which is 12.35.
  if (divisor > 1 && rest * 2 >= divisor) ++magnitude;  // half away from zero
  TBcd bcd;
  bcd.Precision = 32;
  // The sign is set only for a nonzero magnitude, so a negative amount that rounds to 0 is stored
  // as plain 0.
  bcd.SignSpecialPlaces = static_cast<uint8_t>(decimals | (negative && magnitude != 0 ? 0x80 : 0));
  // Digits are written from position 31 backwards, so the number is right-aligned in the 32
  // digits.
  for (int k = 31; k >= 0 && magnitude != 0; --k) {
    int digit = static_cast<int>(magnitude % 10);
    magnitude /= 10;
    if (k % 2 == 0) bcd.Fraction[k / 2] |= static_cast<uint8_t>(digit << 4);
    else bcd.Fraction[k / 2] |= static_cast<uint8_t>(digit);
  }
  return bcd;
}

// --- TField ---

TField::TField(TFieldType dataType, int size) : FDataType(dataType), FSize(size) {}

// The duplicate check goes through the dataset's FindField and skips this field itself, so
// re-setting the current name is allowed.
void TField::SetFieldName(const std::string& name) {
  if (FDataSet != nullptr) {
    TField* other = FDataSet->FindField(name);
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateFieldName, {name});
  }
  FFieldName = name;
}

// Size and kind may change only while the owning dataset is closed. A field without a dataset
// skips that check.
void TField::SetSize(int size) {
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  CheckFieldTypeSize(FDataType, size);
  FSize = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FFieldKind = kind;
}

int TField::GetIndex() const { return FDataSet != nullptr ? FDataSet->GetFields().IndexOf(this) : -1; }

// Only fkData fields that are not read-only, in a dataset that accepts changes, can be modified;
// calculated and other kinds never can.
bool TField::GetCanModify() const {
  if (FReadOnly || FDataSet == nullptr || FFieldKind != fkData) return false;
  return FDataSet->GetCanModify();
}

bool TField::GetData(void* buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  // While validating, reads return the pending value in FValueBuffer, GetDataSize() bytes of it,
  // instead of the record. A missing buffer reads as null.
  if (FValidating) {
    if (FValueBuffer != nullptr && buffer != nullptr)
      std::memcpy(buffer, FValueBuffer, static_cast<size_t>(GetDataSize()));
    return FValueBuffer != nullptr;
  }
  // A closed dataset reads as null without calling into the descendant.
  if (!FDataSet->GetActive()) return false;
  return FDataSet->GetFieldData(this, buffer);
}

void TField::SetData(const void* buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  // All writes go through the dataset's private WriteFieldData, which the field reaches as a
  // friend.
  FDataSet->WriteFieldData(this, buffer);
}

void TField::FocusControl() {
  if (FDataSet == nullptr) return;
  // The address of a local pointer is passed, so it is valid only during the DataEvent call.
  TField* self = this;
  FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&self));
}

// A nullptr buffer asks GetFieldData only whether a value is present.
bool TField::GetIsNull() { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {GetDisplayName(), typeName});
}

// Each base accessor raises SFieldAccessError naming this field and the requested type. Subclasses
// override only the accessors their type supports.
bool TField::GetAsBoolean() { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
int32_t TField::GetAsInteger() { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
std::string TField::GetAsString() { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
TDateTime TField::GetAsDateTime() { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
TBytes TField::GetAsBytes() { AccessError("Bytes"); }
void TField::SetAsBytes(const TBytes&) { AccessError("Bytes"); }

// A null field yields an empty TVariant; otherwise the subclass's GetVariantValue decides the
// variant type.
TVariant TField::GetValue() {
  if (GetIsNull()) return TVariant();
  return GetVariantValue();
}

void TField::SetValue(const TVariant& value) {
  if (value.IsNull()) Clear();
  else SetVariantValue(value);
}

TVariant TField::GetOldValue() {
  if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  // The temporary dsOldValue state makes the dataset serve its old-value buffer. The state is
  // restored on both the normal and the exception path, so a failing read cannot leave the dataset
  // in dsOldValue.
  TDataSetState saved = FDataSet->SetTempState(dsOldValue);
  TVariant v;
  try {
    v = GetValue();
  } catch (...) {
    FDataSet->RestoreState(saved);
    throw;
  }
  FDataSet->RestoreState(saved);
  return v;
}

std::string TField::GetFieldText(bool) { return GetAsString(); }

std::string TField::GetDisplayText() {
  std::string text;
  // An OnGetText handler replaces the formatting completely. The flag tells it whether display
  // text (true) or edit text (false) is wanted.
  if (OnGetText) OnGetText(this, text, true);
  else text = GetFieldText(true);
  return text;
}

std::string TField::GetText() {
  std::string text;
  if (OnGetText) OnGetText(this, text, false);
  else text = GetFieldText(false);
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText) OnSetText(this, text);
  else SetFieldText(text);
}

// --- TFields ---

TField* TFields::GetField(int index) const {
  // An index below 0 or at or past the count raises SFieldIndexError instead of reading outside
  // the list.
  if (index < 0 || index >= GetCount()) DatabaseError(SFieldIndexError);
  return FList[index].get();
}

// This is a linear search in list order, and the first field whose name matches wins.
TField* TFields::FindField(const std::string& name) const {
  for (const auto& f : FList)
    if (SameText(f->GetFieldName(), name)) return f.get();
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {name});
  return f;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == field) return static_cast<int>(i);
  return -1;
}

// Add takes ownership and does no duplicate-name check of its own.
TField* TFields::Add(std::unique_ptr<TField> field) {
  FList.push_back(std::move(field));
  return FList.back().get();
}

// Erasing the unique_ptr destroys the field. A pointer that is not in the list is ignored.
void TFields::Remove(TField* field) {
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    if (it->get() == field) {
      FList.erase(it);
      return;
    }
  }
}

// --- Strings ---

TStringField::TStringField() : TField(ftString, 20) {}
TStringField::TStringField(TFieldType type, int size) : TField(type, size) {}

void TStringField::SetFixedChar(bool value) { SetDataType(value ? ftFixedChar : ftString); }

std::string TStringField::Fit(const std::string& value) const { return CutUtf8(value, GetSize()); }

std::string TStringField::GetAsString() {
  // The buffer is one byte larger than the data and zero-filled, so strnlen always finds an end
  // even for a full-width value.
  std::vector<char> buf(GetDataSize() + 1, '\0');
  if (!GetData(buf.data())) return std::string();
  // Fixed strings are kept as written, trailing blanks included (nothing
  // pads them), so the blanks are part of the value.
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(GetDataSize())));
}

void TStringField::SetAsString(const std::string& value) {
  std::string v = Fit(value);
  // At most GetDataSize()-1 bytes are copied, so the last byte stays a terminator. An empty text
  // stores an empty string, not null.
  std::vector<char> buf(GetDataSize(), '\0');
  std::memcpy(buf.data(), v.data(), std::min(v.size(), buf.size() - 1));
  SetData(buf.data());
}

bool TStringField::GetAsBoolean() {
  std::string s = GetAsString();
  // Only a first character of T, t, Y or y reads as true; an empty or null string is false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

// Writes "T" or "F", which GetAsBoolean reads back as true and false.
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }

TVariant TStringField::GetVariantValue() { return TVariant(GetAsString()); }

TWideStringField::TWideStringField() : TStringField(ftWideString, 20) {}

std::string TWideStringField::Fit(const std::string& value) const {
  // Size counts characters: keep that many UTF-8 sequences.
  size_t chars = 0, i = 0;
  // Example: "aéb" with size 2 counts 'a' (i=1), then 'é' plus its continuation byte (i=3), stops
  // at two characters and keeps "aé". Size 0 keeps nothing.
  while (i < value.size()) {
    if (chars == static_cast<size_t>(GetSize())) break;
    ++i;
    while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return value.substr(0, i);
}

TGuidField::TGuidField() : TStringField(ftGuid, GuidSize) {}

void TGuidField::SetSize(int size) {
  // The requested size is still validated, but the stored size is always GuidSize.
  CheckFieldTypeSize(ftGuid, size);
  TStringField::SetSize(GuidSize);
}

// --- Integers ---

TNumericField::TNumericField(TFieldType type) : TField(type) { SetAlignment(taRightJustify); }

TIntegerField::TIntegerField()
    : TIntegerField(ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TIntegerField::TIntegerField(TFieldType type, int64_t minRange, int64_t maxRange)
    : TNumericField(type), FMinRange(minRange), FMaxRange(maxRange) {}

bool TIntegerField::ReadInt(int64_t& value) {
  int32_t v;
  // This reads a 32-bit value; the smallint, word and largeint classes override ReadInt/WriteInt
  // with their own widths.
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TIntegerField::WriteInt(int64_t value) {
  // The cast truncates; SetAsLargeInt has already checked the range before it gets here.
  int32_t v = static_cast<int32_t>(value);
  SetData(&v);
}

int64_t TIntegerField::GetAsLargeInt() {
  int64_t v;
  return ReadInt(v) ? v : 0;
}

int32_t TIntegerField::GetAsInteger() {
  int64_t v = GetAsLargeInt();
  // The stored value is checked against the int32 limits before narrowing, which matters for
  // largeint fields.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(v), GetDisplayName(),
                                        IntToStr(std::numeric_limits<int32_t>::min()),
                                        IntToStr(std::numeric_limits<int32_t>::max())});
  }
  return static_cast<int32_t>(v);
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  int64_t lo = FMinRange, hi = FMaxRange;
  // When either FMinValue or FMaxValue is nonzero, the pair replaces the type's range. For
  // example, a smallint field without its own bounds rejects 40000 against -32768..32767.
  if (FMinValue != 0 || FMaxValue != 0) {
    lo = FMinValue;
    hi = FMaxValue;
  }
  if (value < lo || value > hi)
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(value), GetDisplayName(), IntToStr(lo), IntToStr(hi)});
  WriteInt(value);
}

void TIntegerField::SetAsFloat(double value) {
  // Rounding is half to even: 2.5 becomes 2 and 3.5 becomes 4. NaN fails the comparison and
  // raises, just as values beyond int64 do.
  double r = RoundEven(value);
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    DatabaseErrorFmt(SFieldRangeError, {FloatToStr(value), GetDisplayName(), IntToStr(FMinRange),
                                        IntToStr(FMaxRange)});
  SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TIntegerField::GetAsString() {
  int64_t v;
  return ReadInt(v) ? IntToStr(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& value) {
  // Empty text clears the field to null instead of failing to parse.
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!TryStrToInt64(value, v)) DatabaseErrorFmt(SInvalidIntegerValue, {value, GetDisplayName()});
  SetAsLargeInt(v);
}

// The variant is int32. TLargeintField overrides this to keep all 64 bits.
TVariant TIntegerField::GetVariantValue() { return TVariant(static_cast<int32_t>(GetAsLargeInt())); }

std::string TIntegerField::GetFieldText(bool displayText) {
  int64_t v;
  if (!ReadInt(v)) return std::string();
  // The edit format is used only for edit text and only when it is set. Otherwise the display
  // format applies, and an empty format falls back to plain IntToStr.
  const std::string& fmt =
      (displayText || GetEditFormat().empty()) ? GetDisplayFormat() : GetEditFormat();
  return fmt.empty() ? IntToStr(v) : FormatFloat(fmt, static_cast<double>(v));
}

TSmallintField::TSmallintField() : TIntegerField(ftSmallint, -32768, 32767) {}

// The value is stored in 16 signed bits; TWordField below uses 16 unsigned bits.
bool TSmallintField::ReadInt(int64_t& value) {
  int16_t v;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TSmallintField::WriteInt(int64_t value) {
  int16_t v = static_cast<int16_t>(value);
  SetData(&v);
}

TWordField::TWordField() : TIntegerField(ftWord, 0, 65535) {}

bool TWordField::ReadInt(int64_t& value) {
  uint16_t v;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TWordField::WriteInt(int64_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  SetData(&v);
}

TAutoIncField::TAutoIncField()
    : TIntegerField(ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TLargeintField::TLargeintField()
    : TIntegerField(ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()) {}

// The eight bytes are read straight into the int64, with no conversion.
bool TLargeintField::ReadInt(int64_t& value) { return GetData(&value); }

void TLargeintField::WriteInt(int64_t value) { SetData(&value); }

TVariant TLargeintField::GetVariantValue() { return TVariant(GetAsLargeInt()); }

// --- Floats ---

TFloatField::TFloatField() : TFloatField(ftFloat) {}
TFloatField::TFloatField(TFieldType type) : TNumericField(type) {}

bool TFloatField::ReadFloat(double& value) { return GetData(&value); }

void TFloatField::WriteFloat(double value) { SetData(&value); }

double TFloatField::GetAsFloat() {
  double v;
  return ReadFloat(v) ? v : 0.0;
}

void TFloatField::CheckRange(double value) {
  // Bounds apply when either limit is nonzero. Infinity and NaN are rejected even without bounds,
  // and that message shows ±1.7e308.
  bool bounded = FMinValue != 0 || FMaxValue != 0;
  if (!std::isfinite(value) || (bounded && (value < FMinValue || value > FMaxValue))) {
    DatabaseErrorFmt(SFieldRangeError,
                     {FloatToStr(value), GetDisplayName(), RangeText(bounded ? FMinValue : -1.7e308),
                      RangeText(bounded ? FMaxValue : 1.7e308)});
  }
}

void TFloatField::SetAsFloat(double value) {
  CheckRange(value);
  WriteFloat(value);
}

int32_t TFloatField::GetAsInteger() {
  // Rounding to integer is half to even, as in TIntegerField::SetAsFloat.
  double r = RoundEven(GetAsFloat());
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(SFieldRangeError, {FloatToStr(r), GetDisplayName(),
                                        IntToStr(std::numeric_limits<int32_t>::min()),
                                        IntToStr(std::numeric_limits<int32_t>::max())});
  return static_cast<int32_t>(r);
}

int64_t TFloatField::GetAsLargeInt() {
  double r = RoundEven(GetAsFloat());
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    DatabaseErrorFmt(SFieldRangeError, {FloatToStr(r), GetDisplayName(),
                                        IntToStr(std::numeric_limits<int64_t>::min()),
                                        IntToStr(std::numeric_limits<int64_t>::max())});
  return static_cast<int64_t>(r);
}

std::string TFloatField::GetAsString() {
  double v;
  return ReadFloat(v) ? FloatToStr(v) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  // Empty text clears the field to null.
  if (value.empty()) {
    Clear();
    return;
  }
  double v;
  if (!TryStrToFloat(value, v)) DatabaseErrorFmt(SInvalidFloatValue, {value, GetDisplayName()});
  SetAsFloat(v);
}

TVariant TFloatField::GetVariantValue() { return TVariant(GetAsFloat()); }

std::string TFloatField::GetFieldText(bool displayText) {
  double v;
  if (!ReadFloat(v)) return std::string();
  const std::string& fmt =
      (displayText || GetEditFormat().empty()) ? GetDisplayFormat() : GetEditFormat();
  // Order of precedence: an explicit format first, then the currency style, then FPrecision.
  if (!fmt.empty()) return FormatFloat(fmt, v);
  if (FCurrency) {
    if (displayText) return CurrToStrCurrency(v);
    std::string mask = "0";
    // With CurrencyDecimals 2 the edit mask becomes "0.00"; with 0 it stays "0".
    if (FormatSettings().CurrencyDecimals > 0)
      mask += "." + std::string(FormatSettings().CurrencyDecimals, '0');
    return FormatFloat(mask, v);
  }
  return FloatToStrPrecision(v, FPrecision);
}

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }

TBCDField::TBCDField() : TFloatField(ftBCD) {
  // Size is the number of decimals.
  CheckFieldTypeSize(ftBCD, 4);
  // The default size is 4 decimals, which is also the most the conversions keep.
  TField::SetSize(4);
}

bool TBCDField::ReadFloat(double& value) {
  TBcd bcd;
  if (!GetData(&bcd)) return false;
  int64_t c;
  // A BCD that cannot be decoded reads as 0, not as null.
  if (!BCDToCurr(bcd, c)) c = 0;
  // BCDToCurr returns a value scaled to four decimals, so dividing by CurrencyScale turns it back
  // into a double.
  value = static_cast<double>(c) / CurrencyScale;
  return true;
}

void TBCDField::WriteFloat(double value) {
  // std::round rounds halves away from zero. Out-of-range values raise with the limits of the
  // four-decimal scaled int64.
  double scaled = std::round(value * CurrencyScale);
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    DatabaseErrorFmt(SFieldRangeError, {FloatToStr(value), GetDisplayName(), "-922337203685477.5808",
                                        "922337203685477.5807"});
  // The BCD keeps min(size, 4) decimals, and CurrToBCD rounds the scaled value once more to that
  // count.
  TBcd bcd = CurrToBCD(static_cast<int64_t>(scaled), std::min(GetSize(), 4));
  SetData(&bcd);
}

// --- Booleans ---

TBooleanField::TBooleanField() : TField(ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& value) {
  FDisplayValues = value;
  // Example: "Yes;No" sets the true text "Yes" and the false text "No". Without a ';' the whole
  // value is the true text and the false text is empty.
  size_t semi = value.find(';');
  if (semi == std::string::npos) {
    FTrueText = value;
    FFalseText.clear();
  } else {
    FTrueText = value.substr(0, semi);
    FFalseText = value.substr(semi + 1);
  }
}

bool TBooleanField::GetAsBoolean() {
  uint16_t v;
  // The value is stored as 16 bits, and any nonzero value reads as true.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::GetAsString() {
  uint16_t v;
  if (!GetData(&v)) return std::string();
  return v != 0 ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(const std::string& value) {
  // A leading part of either text is enough ("t" for "True").
  size_t n = value.size();
  if (n == 0) {
    Clear();
  } else if (!FFalseText.empty() && SameText(value, FFalseText.substr(0, n))) {
    SetAsBoolean(false);
  } else if (!FTrueText.empty() && SameText(value, FTrueText.substr(0, n))) {
    SetAsBoolean(true);
  } else {
    DatabaseErrorFmt(SInvalidBoolValue, {value, GetDisplayName()});
  }
}

TVariant TBooleanField::GetVariantValue() { return TVariant(GetAsBoolean()); }

// --- Dates and times ---

TDateTimeField::TDateTimeField() : TDateTimeField(ftDateTime) {}
TDateTimeField::TDateTimeField(TFieldType type) : TField(type) {}

bool TDateTimeField::ReadDateTime(TDateTime& value) {
  double msecs;
  if (!GetData(&msecs)) return false;
  value = TimeStampToDateTime(MSecsToTimeStamp(msecs));
  return true;
}

void TDateTimeField::WriteDateTime(TDateTime value) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  // A timestamp date below day 1 is rejected before anything is written.
  if (ts.Date < 1) throw EConvertError("Invalid argument to date encode");
  double msecs = TimeStampToMSecs(ts);
  SetData(&msecs);
}

TDateTime TDateTimeField::GetAsDateTime() {
  TDateTime v;
  return ReadDateTime(v) ? v : 0.0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  // Non-finite values are rejected before the timestamp conversion.
  if (!std::isfinite(value)) throw EConvertError("Invalid argument to date encode");
  WriteDateTime(value);
}

void TDateTimeField::SetAsString(const std::string& value) {
  // Surrounding blanks are trimmed, and blank text clears the field.
  std::string s = Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  switch (GetDataType()) {
    case ftDate: SetAsDateTime(StrToDate(s)); break;
    case ftTime: SetAsDateTime(StrToTime(s)); break;
    default: SetAsDateTime(StrToDateTime(s)); break;
  }
}

TVariant TDateTimeField::GetVariantValue() { return TVariant::FromDateTime(GetAsDateTime()); }

std::string TDateTimeField::GetFieldText(bool displayText) {
  TDateTime v;
  if (!ReadDateTime(v)) return std::string();
  std::string fmt;
  // The display format applies only to display text. Edit text, or an empty display format, uses
  // the type's default: the short date, the long time, or "c" for date and time.
  if (displayText && !GetDisplayFormat().empty()) {
    fmt = GetDisplayFormat();
  } else {
    switch (GetDataType()) {
      case ftDate: fmt = FormatSettings().ShortDateFormat; break;
      case ftTime: fmt = FormatSettings().LongTimeFormat; break;
      default: fmt = "c"; break;
    }
  }
  return FormatDateTime(fmt, v);
}

TDateField::TDateField() : TDateTimeField(ftDate) {}

bool TDateField::ReadDateTime(TDateTime& value) {
  int32_t day;
  // Date fields store only the day number as an int32.
  if (!GetData(&day)) return false;
  TTimeStamp ts;
  ts.Date = day;
  value = TimeStampToDateTime(ts);
  return true;
}

void TDateField::WriteDateTime(TDateTime value) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  if (ts.Date < 1) throw EConvertError("Invalid argument to date encode");
  SetData(&ts.Date);
}

TTimeField::TTimeField() : TDateTimeField(ftTime) {}

bool TTimeField::ReadDateTime(TDateTime& value) {
  int32_t msecs;
  if (!GetData(&msecs)) return false;
  // Time fields store the milliseconds of the day as an int32, which become a fraction of a day
  // here.
  value = static_cast<double>(msecs) / MSecsPerDay;
  return true;
}

void TTimeField::WriteDateTime(TDateTime value) {
  // Only the time part of the timestamp is kept; the date is dropped.
  int32_t msecs = DateTimeToTimeStamp(value).Time;
  SetData(&msecs);
}

// --- Bytes ---

TBinaryField::TBinaryField(TFieldType type, int size) : TField(type, size) {}

TBytes TBinaryField::GetAsBytes() {
  // The two spare bytes fit the length prefix of var-bytes fields. That prefix is clamped to the
  // field's size before it is used.
  std::vector<uint8_t> buf(static_cast<size_t>(GetDataSize()) + 2, 0);
  if (!GetData(buf.data())) return TBytes();
  if (GetDataType() == ftVarBytes) {
    uint16_t len;
    std::memcpy(&len, buf.data(), 2);
    len = static_cast<uint16_t>(std::min<int>(len, GetSize()));
    return TBytes(buf.begin() + 2, buf.begin() + 2 + len);
  }
  return TBytes(buf.begin(), buf.begin() + GetSize());
}

void TBinaryField::SetAsBytes(const TBytes& value) {
  std::vector<uint8_t> buf(static_cast<size_t>(GetDataSize()), 0);
  // Input longer than the size is cut off, and shorter fixed-length input is zero-padded.
  size_t n = std::min(value.size(), static_cast<size_t>(GetSize()));
  if (GetDataType() == ftVarBytes) {
    uint16_t len = static_cast<uint16_t>(n);
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, value.data(), n);
  } else {
    std::memcpy(buf.data(), value.data(), n);
  }
  SetData(buf.data());
}

std::string TBinaryField::GetAsString() {
  TBytes b = GetAsBytes();
  return std::string(b.begin(), b.end());
}

void TBinaryField::SetAsString(const std::string& value) { SetAsBytes(TBytes(value.begin(), value.end())); }

TVariant TBinaryField::GetVariantValue() { return TVariant(GetAsBytes()); }

// Binary fields show their type name in parentheses, never their contents.
std::string TBinaryField::GetFieldText(bool) {
  return std::string("(") + FieldTypeName(GetDataType()) + ")";
}

TBytesField::TBytesField() : TBinaryField(ftBytes, 16) {}
TVarBytesField::TVarBytesField() : TBinaryField(ftVarBytes, 16) {}

// --- Blobs ---

TBlobField::TBlobField() : TBlobField(ftBlob) {}
TBlobField::TBlobField(TFieldType type) : TField(type) {}

bool TBlobField::GetIsNull() { return !GetData(nullptr); }

void TBlobField::Clear() { SetData(nullptr); }

int64_t TBlobField::GetBlobSize() {
  // A field without a dataset, or with a closed one, reports size 0; otherwise the size comes from
  // a read stream.
  if (GetDataSet() == nullptr || !GetDataSet()->GetActive()) return 0;
  std::unique_ptr<TStream> s = GetDataSet()->CreateBlobStream(this, bmRead);
  return s ? s->GetSize() : 0;
}

std::string TBlobField::GetAsString() {
  if (GetDataSet() == nullptr || !GetDataSet()->GetActive()) return std::string();
  std::unique_ptr<TStream> s = GetDataSet()->CreateBlobStream(this, bmRead);
  return s ? s->ReadAllText() : std::string();
}

void TBlobField::SetAsString(const std::string& value) {
  if (GetDataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  std::unique_ptr<TStream> s = GetDataSet()->CreateBlobStream(this, bmWrite);
  // The descendant may return no stream, and then nothing is written.
  if (s) s->WriteAllText(value);
}

TBytes TBlobField::GetAsBytes() {
  std::string s = GetAsString();
  return TBytes(s.begin(), s.end());
}

void TBlobField::SetAsBytes(const TBytes& value) { SetAsString(std::string(value.begin(), value.end())); }

void TBlobField::LoadFromStream(TStream& stream) {
  if (GetDataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  std::unique_ptr<TStream> s = GetDataSet()->CreateBlobStream(this, bmWrite);
  if (!s) return;
  // Truncating first ensures that none of the old, longer contents remain after the copy.
  s->SetSize(0);
  s->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) {
  if (GetDataSet() == nullptr || !GetDataSet()->GetActive()) return;
  std::unique_ptr<TStream> s = GetDataSet()->CreateBlobStream(this, bmRead);
  // An empty blob writes nothing into the target stream.
  if (s && s->GetSize() > 0) stream.CopyFrom(*s, 0);
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  TMemoryStream m;
  m.LoadFromFile(fileName);
  LoadFromStream(m);
}

void TBlobField::SaveToFile(const std::string& fileName) {
  TMemoryStream m;
  SaveToStream(m);
  m.SaveToFile(fileName);
}

TVariant TBlobField::GetVariantValue() { return TVariant(GetAsBytes()); }

std::string TBlobField::GetFieldText(bool) {
  std::string name = BlobTypeName();
  // The type name is upper-cased when the blob has data, so an empty and a filled blob look
  // different.
  return "(" + (GetIsNull() ? name : UpperCase(name)) + ")";
}

TMemoField::TMemoField() : TBlobField(ftMemo) {}

TVariant TMemoField::GetVariantValue() { return TVariant(GetAsString()); }

std::string TMemoField::GetFieldText(bool displayText) {
  // A memo shows its type name as display text but its full contents as edit text.
  return displayText ? TBlobField::GetFieldText(true) : GetAsString();
}

TGraphicField::TGraphicField() : TBlobField(ftGraphic) {}

namespace {

// Blob and memo variants of the other blob types keep their own type tag.
class TTypedBlobField : public TBlobField {
 public:
  explicit TTypedBlobField(TFieldType type) : TBlobField(type) {}
};

class TTypedMemoField : public TMemoField {
 public:
  // The data type is changed after the TMemoField constructor has run, so the object keeps memo
  // behaviour under another type tag.
  explicit TTypedMemoField(TFieldType type) { SetDataType(type); }
};

}  // namespace

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  std::unique_ptr<TField> f;
  // Types that have no case here return nullptr instead of a field.
  switch (type) {
    case ftString: f = std::make_unique<TStringField>(); break;
    case ftFixedChar: {
      auto s = std::make_unique<TStringField>();
      s->SetFixedChar(true);
      f = std::move(s);
      break;
    }
    case ftWideString: f = std::make_unique<TWideStringField>(); break;
    case ftGuid: f = std::make_unique<TGuidField>(); break;
    case ftSmallint: f = std::make_unique<TSmallintField>(); break;
    case ftInteger: f = std::make_unique<TIntegerField>(); break;
    case ftWord: f = std::make_unique<TWordField>(); break;
    case ftAutoInc: f = std::make_unique<TAutoIncField>(); break;
    case ftLargeint: f = std::make_unique<TLargeintField>(); break;
    case ftBoolean: f = std::make_unique<TBooleanField>(); break;
    case ftFloat: f = std::make_unique<TFloatField>(); break;
    case ftCurrency: f = std::make_unique<TCurrencyField>(); break;
    case ftBCD: f = std::make_unique<TBCDField>(); break;
    case ftDate: f = std::make_unique<TDateField>(); break;
    case ftTime: f = std::make_unique<TTimeField>(); break;
    case ftDateTime: f = std::make_unique<TDateTimeField>(); break;
    case ftBytes: f = std::make_unique<TBytesField>(); break;
    case ftVarBytes: f = std::make_unique<TVarBytesField>(); break;
    case ftBlob: f = std::make_unique<TBlobField>(); break;
    case ftMemo: f = std::make_unique<TMemoField>(); break;
    case ftGraphic: f = std::make_unique<TGraphicField>(); break;
    case ftFmtMemo:
    case ftOraClob: f = std::make_unique<TTypedMemoField>(type); break;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: f = std::make_unique<TTypedBlobField>(type); break;
    default: return nullptr;
  }
  // A definition's size replaces the class default; for BCD (the decimals)
  // even 0 counts.
  if (type != ftGuid && (size != 0 || type == ftBCD)) f->SetSize(size);
  return f;
}

}  // namespace tarnex
