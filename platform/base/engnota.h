// Text forms shared by every window of the program: numbers in exponent notation and
// durations as h:mm:ss. Buffers belong to the caller; every producer returns its buffer.
#pragma once

extern "C" {
// "%.3le" of the value (one digit, point, three decimals, exponent of at least two digits).
// The buffer must hold 16 bytes (every finite value needs at most 11 characters).
char* EngNotation(double value, char* buffer);
// Engineering notation: the exponent a multiple of three, "%3.3f" then "e" and "%+.1d".
// Infinite and NaN values are written with "%e". The buffer must hold 32 bytes.
char* OldEngNotation(double value, char* buffer);
}

// A duration in whole seconds: "h:mm:ss" from one hour up, "m:ss" from one minute up, else
// ":ss". The buffer must hold 16 bytes (any int fits).
char* ttoa(int seconds, char* buffer);

// Reads a duration written as "h:m:s", "m:s" or "s" (fields counted from the right, each read
// like atol, a field that is not a number counts 0, an empty text gives 0). The colons that
// were read are overwritten with zero bytes. The result is clamped to the int range.
int atot(char* text);
