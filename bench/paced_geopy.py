"""The script floor: paced_geopy.py PORT INPUT

Debian's geopy, a Google Geocoding client nobody here wrote, reverse-geocodes the pairs of INPUT
against the fake service on 127.0.0.1:PORT one after another, through its rate limiter with no
delay. The service times the gaps between one reply and the next request.
"""

import sys

from geopy.extra.rate_limiter import RateLimiter
from geopy.geocoders import GoogleV3


def main():
    port, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as input_file:
        pairs = [line.strip() for line in input_file if line.strip()]
    geocoder = GoogleV3(api_key="x", domain="127.0.0.1:" + port, scheme="http", timeout=10)
    reverse = RateLimiter(geocoder.reverse, min_delay_seconds=0)
    found = 0
    for pair in pairs:
        latitude, longitude = pair.split(",")
        if reverse((float(latitude), float(longitude))) is not None:
            found += 1
    print("found", found)


if __name__ == "__main__":
    main()
