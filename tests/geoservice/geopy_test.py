"""A real Google-format client that nobody here wrote, geopy's GoogleV3, against the service.

Usage: geopy_test.py MARLET_GEOCODER INDEX
"""
import os
import subprocess
import sys
import unittest

from geopy.exc import GeocoderQueryError
from geopy.geocoders import GoogleV3

SERVICE, INDEX = sys.argv[1], sys.argv[2]


def postal_code(location):
    for component in location.raw["address_components"]:
        if "postal_code" in component["types"]:
            return component["long_name"]
    return None


class GeopyAgainstTheService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = subprocess.Popen(
            [SERVICE, "--index", INDEX, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        line = cls.service.stdout.readline()
        assert "listening on http://127.0.0.1:" in line, line
        port = int(line.rsplit(":", 1)[1])
        # No proxy may stand between the test and loopback.
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(name, None)
        cls.geocoder = GoogleV3(api_key="x", domain="127.0.0.1:%d" % port, scheme="http", timeout=10)

    @classmethod
    def tearDownClass(cls):
        cls.service.terminate()
        cls.service.stdout.close()
        status = cls.service.wait(timeout=10)
        assert status == 0, "the service ended with status %d" % status

    def test_reverse_gives_the_nearest_codes_nearest_first(self):
        locations = self.geocoder.reverse((48.8584, 2.2945), exactly_one=False)
        self.assertEqual([postal_code(l) for l in locations], ["75007", "75116", "75015"])
        first = locations[0]
        self.assertEqual(first.address, "75007 Paris 07, Île-de-France, France")
        self.assertAlmostEqual(first.latitude, 48.8566)
        self.assertAlmostEqual(first.longitude, 2.3124)

    def test_reverse_exactly_one(self):
        location = self.geocoder.reverse("64.1466, -21.9426")
        self.assertEqual(postal_code(location), "101")
        self.assertEqual(location.raw["types"], ["postal_code"])
        self.assertEqual(location.raw["geometry"]["location_type"], "APPROXIMATE")

    def test_names_outside_ascii_and_with_quotes_come_through(self):
        self.assertEqual(self.geocoder.reverse((55.7558, 37.6173)).address, "101000 Москва, Russian Federation")
        location = self.geocoder.reverse((47.3717, 8.5423))
        self.assertEqual(postal_code(location), "8001")
        self.assertIn("Zürich", location.address)
        self.assertIn('Saint "Quote" \\ Ort', self.geocoder.reverse((-44.0, -176.5)).address)

    def test_nothing_near_is_none(self):
        self.assertIsNone(self.geocoder.reverse((0.0, -140.0)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
