"""geopy's GoogleV3, a Google-format client nobody here wrote, reading area replies: the area's
code with its box, across the antimeridian too, and names mended from broken bytes.

Usage: geopy_area_test.py AREA_REPLY_SERVER
"""
import os
import subprocess
import sys
import unittest

from geopy.geocoders import GoogleV3

SERVER = sys.argv[1]


def postal_code(location):
    for component in location.raw["address_components"]:
        if "postal_code" in component["types"]:
            return component["long_name"]
    return None


class GeopyReadsAreaReplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([SERVER], stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        assert line.startswith("listening on "), line
        # No proxy may stand between the test and loopback.
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(name, None)
        cls.geocoder = GoogleV3(api_key="x", domain="127.0.0.1:%d" % int(line.split()[-1]), scheme="http",
                                timeout=10)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.stdout.close()
        cls.server.wait(timeout=10)

    def test_the_areas_code_comes_first_with_its_box(self):
        locations = self.geocoder.reverse((48.8584, 2.2945), exactly_one=False)
        self.assertEqual([postal_code(l) for l in locations], ["75007", "75015", "75116"])
        first = locations[0]
        self.assertEqual(first.address, "75007 Paris 07, Île-de-France, France")
        self.assertAlmostEqual(first.latitude, 48.8566)
        self.assertAlmostEqual(first.longitude, 2.3124)
        geometry = first.raw["geometry"]
        box = {"northeast": {"lat": 48.8637, "lng": 2.3318}, "southwest": {"lat": 48.8463, "lng": 2.2898}}
        self.assertEqual(geometry["bounds"], box)
        self.assertEqual(geometry["viewport"], box)
        self.assertEqual(geometry["location_type"], "APPROXIMATE")
        self.assertEqual(first.raw["types"], ["postal_code"])
        self.assertEqual([l.raw.get("marlet_match") for l in locations], ["area", "area", None])
        self.assertNotIn("bounds", locations[2].raw["geometry"])

    def test_a_box_across_the_antimeridian_is_east_of_west_as_google_writes_it(self):
        location = self.geocoder.reverse((51.85, -176.6))
        self.assertEqual(postal_code(location), "99546")
        bounds = location.raw["geometry"]["bounds"]
        self.assertEqual(bounds["southwest"], {"lat": 51.2, "lng": 172.4})
        self.assertEqual(bounds["northeast"], {"lat": 52.1, "lng": -165.2})

    def test_broken_bytes_arrive_as_replacement_characters(self):
        location = self.geocoder.reverse((10, 10))
        self.assertEqual(postal_code(location), "B\ufffdD")
        self.assertEqual(location.address, "B\ufffdD Caf\ufffd, XX")

    def test_nothing_there_is_none(self):
        self.assertIsNone(self.geocoder.reverse((0.0, -140.0)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
