-- wrk: reverse-geocoding requests at points scattered around cities of many countries.
local cities = {
  {48.8584, 2.2945}, {51.5007, -0.1246}, {52.5163, 13.3777}, {40.7484, -73.9857}, {-33.8568, 151.2153},
  {-22.9519, -43.2105}, {41.9022, 12.4539}, {64.1466, -21.9426}, {55.7558, 37.6173}, {47.3717, 8.5423},
  {59.3293, 18.0686}, {37.7749, -122.4194}, {43.6532, -79.3832}, {-34.6037, -58.3816}, {35.1796, 129.0756},
  {13.7563, 100.5018}, {-26.2041, 28.0473}, {36.7538, 3.0588}, {50.0755, 14.4378}, {38.7223, -9.1393},
}
math.randomseed(8)
request = function()
  local c = cities[math.random(#cities)]
  local lat = c[1] + (math.random() - 0.5) * 0.5
  local lng = c[2] + (math.random() - 0.5) * 0.5
  return wrk.format("GET", string.format("/maps/api/geocode/json?latlng=%.5f,%.5f&sensor=false", lat, lng))
end
