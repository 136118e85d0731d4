-- Each wrk thread stops after its share of the requests (REQUESTS / threads).
local share, count = 0, 0
function init(args) share = tonumber(os.getenv("REQUESTS_PER_THREAD")) end
function response(status, headers, body)
  count = count + 1
  if count >= share then wrk.thread:stop() end
end
