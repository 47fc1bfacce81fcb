-- wrk: reverse-geocoding requests, one target a line from the file named after `--`, each
-- thread picking them at random (the same targets for every server, so each answers the same).
--   wrk ... -s geoservice_load.lua http://127.0.0.1:PORT/ -- TARGETS_FILE
local requests = {}

init = function(args)
  for line in io.lines(args[1]) do
    requests[#requests + 1] = wrk.format("GET", line)
  end
  assert(#requests > 0, "no targets in " .. args[1])
  math.randomseed(8)
end

request = function()
  return requests[math.random(#requests)]
end
