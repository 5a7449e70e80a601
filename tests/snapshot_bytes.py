"""Snapshot bytes made by hand: the helpers that build them, and bytes that are not a valid
snapshot, each with the reason the loader must give. Shared by the snapshot tests, the leak check
and the fuzzer's seed corpus (fuzz/seed_corpus.py)."""

import math
import struct
import zlib

WORD_BITS = 8 * struct.calcsize("P")


def seal(body):
    """A snapshot body with its checksum (CRC-32, little-endian) appended."""
    return body + struct.pack("<I", zlib.crc32(body))


def header(tag):
    return b"QRNL\x02" + bytes([tag])


def words(*values):
    return b"".join(struct.pack("<Q", v) for v in values)


def doubles(*values):
    return b"".join(struct.pack("<d", v) for v in values)


SMA, EMA, MAX, MIN, MACD, ROC, RSI, SHARPE, STD, TR, ATR, SMAX, EMAX = (
    11, 4, 5, 6, 7, 8, 9, 10, 12, 13, 3, 15, 14)
INF, NAN = math.inf, math.nan


def sma(period, slots, total, write_index, filled):
    return seal(header(SMA) + words(period) + doubles(*slots) + doubles(total) +
                words(write_index, filled))


def ema(period, current, first):
    return seal(header(EMA) + words(period) + doubles(current) + bytes([first]))


def sharpe(mean_sum, deviation_sum, observations):
    """A SharpeRatio(2, 0.0) that has seen the one input 1.0, with some fields changed."""
    mean = doubles(1.0, 0.0) + doubles(mean_sum) + words(1, 1)
    deviation = doubles(1.0, 0.0) + doubles(deviation_sum, 1.0) + words(1, 1)
    return seal(header(SHARPE) + words(2) + doubles(0.0) + mean + deviation + words(observations))


def full_sharpe(mean_slots=(1.0, 2.0), deviation_slots=(1.0, 2.0), mean_sum=3.0,
                deviation_sum=3.0, observations=2):
    """A SharpeRatio(2, 0.0) that has seen the inputs 1.0 and 2.0 (its rings full), with some
    fields changed."""
    mean = doubles(*mean_slots) + doubles(mean_sum) + words(0, 2)
    deviation = doubles(*deviation_slots) + doubles(deviation_sum, 5.0) + words(0, 2)
    return seal(header(SHARPE) + words(2) + doubles(0.0) + mean + deviation + words(observations))


def extremum(tag, slots, best, write):
    return seal(header(tag) + words(len(slots)) + doubles(*slots) + words(best, write))


def rsi(period, slots, previous, write_index, filled):
    return seal(header(RSI) + words(period) + doubles(*slots) + doubles(previous) +
                words(write_index, filled))


def std(period, slots, total, total_sq, write_index, filled):
    return seal(header(STD) + words(period) + doubles(*slots) + doubles(total, total_sq) +
                words(write_index, filled))


def smax(short_period, long_period, short, long):
    """Short and long as (slots, sum, write index, filled)."""
    def average(slots, total, write_index, filled):
        return doubles(*slots) + doubles(total) + words(write_index, filled)
    return seal(header(SMAX) + words(short_period, long_period) + average(*short) +
                average(*long))


HOSTILE = [
    (b"", "it is too short (0 bytes)"),
    (b"QRNL\x01\x0b\x00\x00\x00", "it is too short (9 bytes)"),
    (seal(b"QRNX\x01\x0b" + words(1) + doubles(0.0, 0.0) + words(0, 0)),
     "it does not start with the snapshot marker"),
    (seal(b"QRNL\x03\x0b" + words(1) + doubles(0.0, 0.0) + words(0, 0)),
     "format version 3 is not supported (this reads versions 1 to 2)"),
    (seal(b"QRNL\x00\x0b" + words(1) + doubles(0.0, 0.0) + words(0, 0)),
     "format version 0 is not supported (this reads versions 1 to 2)"),
    (sma(1, [0.0], 0.0, 0, 0)[:-1] + b"\x00", "its checksum does not match"),
    (sma(1, [0.0], 0.0, 0, 0)[:-5] + sma(1, [0.0], 0.0, 0, 0)[-4:], "its checksum does not match"),
    (seal(header(1) + doubles(1, 2, 3, 4) + words(5)), "class number 1 is not a class with a state"),
    (seal(header(2) + b"\x00"), "class number 2 is not a class with a state"),
    (seal(header(16) + words(1)), "class number 16 is not a class with a state"),
    (seal(header(0) + words(1)), "class number 0 is not a class with a state"),
    (sma(0, [], 0.0, 0, 0), "period is 0"),
    (seal(header(SMA) + words(2**40) + doubles(0.0)),
     "a window of 1099511627776 slots is longer than the 8 bytes that follow" if WORD_BITS == 64
     else "period 1099511627776 does not fit this platform's 32-bit machine word"),
    (seal(header(SMA) + words(2**64 - 1)),
     "slots is longer than the 0 bytes that follow" if WORD_BITS == 64
     else "period 18446744073709551615 does not fit this platform's 32-bit machine word"),
    (seal(header(SMA) + words(2) + doubles(1.0, 2.0)), "it ends in the middle of a number"),
    (sma(3, [1.0, 2.0, 3.0], 6.0, 3, 3), "index 3 lies outside a ring of 3 slots"),
    (sma(3, [1.0, 2.0, 3.0], 6.0, 2**63, 3), "index 9223372036854775808 lies outside a ring"
     if WORD_BITS == 64 else "an index 9223372036854775808 does not fit this platform's 32-bit "
     "machine word"),
    (sma(3, [1.0, 2.0, 3.0], 6.0, 0, 4), "a counter holds 4, above its limit 3"),
    (sma(3, [1.0, 2.0, 0.0], 3.0, 0, 2), "a ring that is not full is written from slot 0 on"),
    (sma(3, [1.0, 0.0, 5.0], 6.0, 1, 1), "the slots a ring has not reached hold 0.0"),
    (sma(3, [1.0, -0.0, 0.0], 1.0, 1, 1), "the slots a ring has not reached hold 0.0"),
    (sma(3, [1.0, 2.0, 3.0], 6.0, 0, 3)[:-4] + b"\x00" + b"\x00\x00\x00\x00",
     "its checksum does not match"),
    (seal(sma(3, [1.0, 2.0, 3.0], 6.0, 0, 3)[:-4] + b"\x00"),
     "1 bytes are left over after the last field"),
    (ema(3, 0.0, 2), "a flag holds 2, not 0 or 1"),
    (ema(3, 5.0, 1), "an average that has seen no input holds 0.0"),
    (seal(header(EMA) + words(3) + doubles(1.0)), "it ends in the middle of a flag"),
    (seal(header(MIN) + words(2) + doubles(1.0, 2.0) + words(2, 0)),
     "index 2 lies outside a ring of 2 slots"),
    # Minimum and Maximum: where the extreme's index can point (the exhaustive test below
    # covers every small ring; these name each rule)
    (extremum(MIN, [1.0, 2.0], 1, 0), "a slot beats the extreme that the index names"),
    (extremum(MAX, [1.0, 2.0], 0, 0), "a slot beats the extreme that the index names"),
    (extremum(MIN, [3.0, NAN, 2.0], 0, 2), "a slot beats the extreme that the index names"),
    (extremum(MIN, [5.0, NAN, INF], 1, 2), "a NaN extreme is in slot 0"),
    (extremum(MIN, [NAN, 2.0, 3.0], 0, 2), "a NaN extreme is in slot 0, and the slots from"),
    (extremum(MAX, [NAN, -INF, 3.0], 0, 1), "a NaN extreme is in slot 0, and the slots from"),
    (extremum(MIN, [0.0, -0.0], 1, 0), "an equal extreme in a lower slot was written after"),
    (extremum(MAX, [7.0, 3.0, 7.0], 2, 0), "an equal extreme in a lower slot was written after"),
    (extremum(MIN, [NAN, INF], 1, 0), "in a ring without numbers, every NaN was written after"),
    (extremum(MAX, [-INF, NAN, -INF, -INF], 3, 0),
     "in a ring without numbers, every NaN was written after"),
    # running sums of rings that are not full, and the first change of an index
    (sma(3, [1.0, 2.0, 0.0], 3.5, 2, 2), "a ring that is not full sums its slots"),
    (sma(3, [0.0, 0.0, 0.0], -0.0, 0, 0), "a ring that is not full sums its slots"),
    (std(3, [3.0, 0.0, 0.0], 3.0, 9.5, 1, 1), "a ring that is not full sums its slots and their"),
    (rsi(3, [2.0, 0.0, 0.0], 2.5, 1, 1), "an index that has seen one price holds it as its first"),
    (seal(header(ROC) + words(2) + doubles(1.0, 2.0) + words(0, 4)),
     "a counter holds 4, above its limit 3"),
    (seal(header(ROC) + words(2) + doubles(1.0, 0.0) + words(0, 1)),
     "a ring that is not full is written from slot 0 on"),
    (seal(header(RSI) + words(2) + doubles(0.0, 0.0) + doubles(7.0) + words(0, 0)),
     "an index that has seen no price measures from 0.0"),
    (seal(header(TR) + doubles(3.0) + b"\x00"), "a true range that has seen no bar holds no close"),
    (seal(header(ATR) + words(2) + doubles(0.0) + b"\x00" + doubles(1.0) + b"\x00"),
     "an average true range that has seen a bar remembers its close"),
    (seal(header(MACD) + words(3, 1, 0)), "signal_period is 0"),
    (seal(header(MACD) + words(0, 1, 1)), "long_period is 0"),
    (seal(header(MACD) + words(3, 1, 3) + (doubles(0.0) + b"\x01") * 2 + doubles(1.0) + b"\x00"),
     "the three averages of a MACD start together"),
    (sharpe(mean_sum=1.0, deviation_sum=3.0, observations=1),
     "a ring that is not full sums its slots and their squares"),
    (full_sharpe(mean_slots=(1.0, 2.0), deviation_slots=(1.0, 2.5), observations=2),
     "the mean and the deviation of a Sharpe ratio have seen the same inputs"),
    (full_sharpe(mean_sum=3.0, deviation_sum=4.0, observations=7),
     "the mean and the deviation of a Sharpe ratio have seen the same inputs"),
    (full_sharpe(observations=1), "a Sharpe ratio counts the inputs its windows hold"),
    (full_sharpe(observations=0), "a Sharpe ratio counts the inputs its windows hold"),
    (sharpe(mean_sum=1.0, deviation_sum=1.0, observations=5),
     "a Sharpe ratio counts the inputs its windows hold"),
    (seal(header(SHARPE) + words(2**61) + doubles(0.0) * 3),
     "a window of 2305843009213693952 slots is longer than" if WORD_BITS == 64
     else "period 2305843009213693952 does not fit this platform's 32-bit machine word"),
    (seal(header(EMAX) + words(2**34, 2**33) + (doubles(0.0) + b"\x01") * 2),
     "the short period 17179869184 is not less" if WORD_BITS == 64
     else "short_period 17179869184 does not fit this platform's 32-bit machine word"),
    (seal(header(SMAX) + words(3, 3) + doubles(0.0) * 10 + words(0, 0) * 2),
     "the short period 3 is not less than the long period 3"),
    (seal(header(SMAX) + words(1, 2) + doubles(0.0, 0.0) + words(0, 0) + doubles(5.0, 0.0, 5.0) +
          words(1, 1)), "both averages of a crossover have seen the same inputs"),
    # a crossover's short ring holds the latest inputs of its long one, written in step
    (smax(2, 3, ([4.0, 3.0], 7.0, 1, 2), ([1.0, 2.0, 4.0], 7.0, 0, 3)),
     "the short average of a crossover holds the latest inputs of the long one"),
    (smax(2, 4, ([3.0, 4.0], 7.0, 0, 2), ([1.0, 2.0, 3.0, 0.0], 6.0, 3, 3)),
     "the short average of a crossover holds the latest inputs of the long one"),
    (smax(2, 4, ([5.0, 6.0], 11.0, 1, 2), ([5.0, 6.0, 3.0, 4.0], 18.0, 2, 4)),
     "the short average of a crossover holds the latest inputs of the long one"),
    (smax(2, 3, ([1.0, 2.0], 3.5, 0, 2), ([1.0, 2.0, 0.0], 3.0, 2, 2)),
     "the short average of a crossover holds the latest inputs of the long one"),
    (smax(2, 3, ([1.0, 0.0], 1.0, 1, 1), ([1.0, 2.0, 0.0], 3.0, 2, 2)),
     "both averages of a crossover have seen the same inputs"),
    (smax(2, 4, ([3.0, 2.0], 6.0, 1, 2), ([1.0, 2.0, 3.0, 0.0], 6.0, 3, 3)),
     "the short average of a crossover holds the latest inputs of the long one"),
    (seal(header(EMAX) + words(5, 2) + (doubles(0.0) + b"\x01") * 2),
     "the short period 5 is not less than the long period 2"),
    (seal(header(EMAX) + words(2, 5) + doubles(0.0) + b"\x01" + doubles(1.0) + b"\x00"),
     "both averages of a crossover start together"),
]
