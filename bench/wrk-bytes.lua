-- wrk reporter: one machine-readable line at the end of a run, as
-- wrk-report.lua's with the bytes read appended.
-- "WRK requests duration_us socket_errors status_errors p50_us p99_us bytes"
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("WRK %d %d %d %d %d %d %d\n",
    summary.requests, summary.duration,
    e.connect + e.read + e.write + e.timeout, e.status,
    latency:percentile(50), latency:percentile(99), summary.bytes))
end
