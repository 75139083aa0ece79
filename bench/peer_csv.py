#!/usr/bin/python3
"""The peer for reading a price list: the same job done the way a shop's IT person would
script it, with Python's standard csv module. Every record goes into a dictionary keyed by
the brand directly followed by the price name, holding the price as an exact Decimal (the
program's money is exact too; --price float or text hold less); a repeated key is an
error; the brand sequence lists a brand whenever it differs from the brand of the record
before.

    peer_csv.py PATH BRANDS [--iterations N] [--price decimal|float|text]

Prints one JSON object: the time of each iteration (reading the file and building both;
dropping them again is not timed, as with the reader) in seconds, and their median.
"""

import argparse
import csv
import json
import statistics
import sys
import time
from decimal import Decimal


PRICE_KINDS = {
    "decimal": Decimal,      # exact, as the program keeps money; refuses what is no number
    "float": float,          # inexact binary floating point; refuses what is no number
    "text": lambda text: text,  # the field as it stands, unchecked
}


def read_price_list(path, price_kind="decimal"):
    convert = PRICE_KINDS[price_kind]
    prices = {}
    brands = []
    previous = ""
    with open(path, newline="", encoding="utf-8-sig") as handle:
        for brand, price_name, price in csv.reader(handle, skipinitialspace=True):
            key = brand + price_name
            if key in prices:
                raise ValueError(f"the price of {price_name!r} for {brand!r} is given twice")
            prices[key] = convert(price)
            if brand != previous:
                brands.append(brand)
                previous = brand
    return prices, brands


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("brands", type=int)
    parser.add_argument("--iterations", type=int, default=3)
    parser.add_argument("--price", choices=sorted(PRICE_KINDS), default="decimal",
                        help="what the dictionary holds for a price (default: an exact Decimal)")
    arguments = parser.parse_args()
    times = []
    for _ in range(arguments.iterations):
        start = time.perf_counter()
        prices, brands = read_price_list(arguments.path, arguments.price)
        times.append(time.perf_counter() - start)
        records, listed = len(prices), len(brands)
        del prices, brands
        if records != 7 * arguments.brands or listed != arguments.brands:
            print(f"peer_csv: {arguments.path} did not read back as generated", file=sys.stderr)
            return 1
    json.dump({"seconds": times, "median": statistics.median(times)}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
