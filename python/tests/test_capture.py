# SPDX-License-Identifier: MIT
# karven.scan_capture against karven-scan --format jsonl: the same records,
# by the same code, on the captures of the capture fuzz corpus (SIP over UDP
# and TCP, fragments, RFC 2198, SIP INFO, gzip); and its errors.
import gzip
import json
import subprocess
import warnings

import pytest

import karven

SEEDS = ["pcmu_events", "sdp_event_pt", "two_streams", "sip_tcp", "sip_fragments", "red_events", "sip_info",
         "event_pt_option", "gzip"]


def capture_file(root, tmp_path, seed):
    """A seed of the capture fuzz corpus as a capture file, and the --event-pt its prefix asks for."""
    data = (root / "fuzz" / "corpus" / "capture_input" / seed).read_bytes()
    path = tmp_path / (seed + (".pcap.gz" if data[1] & 1 else ".pcap"))
    path.write_bytes(data[2:])
    return path, (data[0] & 0x7F) if data[0] else 101


@pytest.mark.parametrize("seed", SEEDS)
def test_records_are_karven_scans(root, karven_scan, tmp_path, seed):
    path, event_pt = capture_file(root, tmp_path, seed)
    option = ["--event-pt", str(event_pt)] if event_pt != 101 else []
    cli = subprocess.run([str(karven_scan), "--format", "jsonl", *option, str(path)], capture_output=True, text=True)
    want = [json.loads(line) for line in cli.stdout.splitlines()]
    assert want[-1]["type"] == "status" and want[-1]["status"] == "ok", cli.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", karven.ScanWarning)
        got = karven.scan_capture(path, event_pt=event_pt)
    assert got == want[:-1]
    assert any(r["type"] == "press" for r in got), "each of these captures holds presses"


def test_sdp_option_and_settings(tmp_path):
    # One PCMU packet pair is no call: nothing found, nothing raised.
    empty = tmp_path / "empty.pcap"
    empty.write_bytes(bytes.fromhex("d4c3b2a1020004000000000000000000ffff000001000000"))
    assert karven.scan_capture(empty, sdp=["v=0\r\nm=audio 4000 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n"]) == []
    with pytest.raises(ValueError):
        karven.scan_capture(empty, event_pt=128)
    with pytest.raises(ValueError):
        karven.scan_capture(empty, rule="no such rule")


def test_errors(root, tmp_path):
    with pytest.raises(FileNotFoundError):
        karven.scan_capture(tmp_path / "missing.pcap")
    wav = root / "examples" / "call.wav"
    with pytest.raises(karven.ScanError, match="not a packet capture"):
        karven.scan_capture(wav)
    path, _ = capture_file(root, tmp_path, "pcmu_events")
    whole = path.read_bytes()
    cut = tmp_path / "cut.pcap.gz"
    cut.write_bytes(gzip.compress(whole)[: len(gzip.compress(whole)) * 2 // 3])
    with pytest.raises(karven.TruncatedError) as e:
        karven.scan_capture(cut)
    assert e.value.reason == "truncated; decoded what is there"
    assert all(r["type"] in ("stream", "press", "summary") for r in e.value.presses)
