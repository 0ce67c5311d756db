#!/usr/bin/env python3
"""Writes conversion_table.json: money conversions computed exactly with Python's fractions.

The money tests read this table and check convertMoneyAmount against it, so the reference is an
implementation independent of ours (rational arithmetic of the Python standard library). Run it
again only when cases are added:  python3 generate_conversion_table.py > conversion_table.json
"""

import json
import random
from fractions import Fraction

MAX_UNITS = 2**53 - 1
PRECISION = {"USD": 2, "SYP": 2, "EGP": 2, "EUR": 2, "SAR": 2, "JOD": 3, "AED": 2, "QAR": 2}


def round_half_away(value: Fraction) -> int:
    magnitude = abs(value)
    whole = magnitude.numerator // magnitude.denominator
    if 2 * (magnitude - whole) >= 1:
        whole += 1
    return whole if value >= 0 else -whole


def parse_rate(text: str) -> Fraction:
    if "/" in text:
        numerator, denominator = text.split("/")
        return Fraction(int(numerator), int(denominator))
    return Fraction(text)


def convert(units: int, source: str, target: str, rate: str, direction: str):
    ratio = parse_rate(rate)
    value = Fraction(units) * ratio if direction == "source-to-target" else Fraction(units) / ratio
    step = 10 ** (4 - PRECISION[target])
    result = round_half_away(value / step) * step
    if abs(result) > MAX_UNITS:
        return {"expectedError": "unsafe_amount"}
    return {"expectedUnits": result}


def case(name, units, source, target, rate, direction):
    entry = {
        "name": name,
        "units": units,
        "currency": source,
        "targetCurrency": target,
        "rate": rate,
        "direction": direction,
    }
    entry.update(convert(units, source, target, rate, direction))
    return entry


def fixed_cases():
    # Realistic rates: 1 USD = 13000 SYP and 1 USD = 3.75 SAR.
    syp_to_sar = "375/1300000"
    return [
        case("100 SYP to SAR at the cross rate", 1_000_000, "SYP", "SAR", syp_to_sar,
             "source-to-target"),
        case("100 SYP to USD (USD->SYP rate, divided)", 1_000_000, "SYP", "USD", "13000",
             "target-to-source"),
        case("0.01 USD to SAR", 100, "USD", "SAR", "3.75", "source-to-target"),
        case("123456.78 SYP to SAR at the cross rate", 1_234_567_800, "SYP", "SAR", syp_to_sar,
             "source-to-target"),
        case("half a cent rounds away from zero", 50, "USD", "EUR", "1", "source-to-target"),
        case("negative half a cent rounds away from zero", -50, "USD", "EUR", "1",
             "source-to-target"),
        case("JOD keeps three decimals", 12_345, "USD", "JOD", "0.709", "source-to-target"),
        case("max units at rate 1", MAX_UNITS - 91, "USD", "EUR", "1", "source-to-target"),
        case("max units rounding up stays safe", MAX_UNITS - 100, "USD", "EUR", "1.000000000000001",
             "source-to-target"),
        case("min units at rate 1", -(MAX_UNITS - 91), "USD", "EUR", "1", "source-to-target"),
        case("max units rounds beyond the limit", MAX_UNITS, "USD", "EUR", "1",
             "source-to-target"),
        case("max units doubled", MAX_UNITS - 91, "USD", "SAR", "2", "source-to-target"),
        case("min units doubled", -(MAX_UNITS - 91), "USD", "SAR", "2", "source-to-target"),
        case("max units halved", MAX_UNITS, "SAR", "USD", "2", "target-to-source"),
        case("large SYP to USD", 9_000_000_000_000_000, "SYP", "USD", "13000", "target-to-source"),
        case("large USD to SYP overflows", 1_000_000_000_000, "USD", "SYP", "13000",
             "source-to-target"),
        case("tiny rate", 10_000, "SYP", "USD", "0.000076923", "source-to-target"),
        case("exponent rate", 10_000, "USD", "SYP", "1.3e4", "source-to-target"),
    ]


def random_cases(count):
    generator = random.Random(20260501)
    codes = list(PRECISION)
    magnitudes = [10**2, 10**6, 10**10, 10**14, MAX_UNITS]
    cases = []
    for index in range(count):
        source, target = generator.sample(codes, 2)
        units = generator.randint(-generator.choice(magnitudes), generator.choice(magnitudes))
        whole = generator.choice([0, 1, 3, 15, 250, 13000, 52000])
        decimals = generator.randint(0, 8)
        fraction = generator.randint(1, 10**decimals) if decimals else 0
        rate = f"{whole}.{fraction:0{decimals}d}" if decimals else str(max(whole, 1))
        if Fraction(rate) == 0:
            rate = "0.5"
        direction = generator.choice(["source-to-target", "target-to-source"])
        cases.append(case(f"random {index}", units, source, target, rate, direction))
    return cases


def main():
    table = {"maxUnits": MAX_UNITS, "cases": fixed_cases() + random_cases(400)}
    print(json.dumps(table, indent=1, ensure_ascii=False))


if __name__ == "__main__":
    main()
