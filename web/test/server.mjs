// SPDX-License-Identifier: MIT
// The page served as the README serves it, by python3 -m http.server, on
// 127.0.0.1 and a free port; the paths it was asked for are recorded from
// its log.

import { spawn } from 'node:child_process';

// Serves folder; resolves to { url, requests, close }.
export function serve(folder) {
    const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
        { stdio: ['ignore', 'pipe', 'pipe'] });
    // Not left behind when the test ends without closing it.
    const stop = () => child.kill();
    process.once('exit', stop);
    const requests = [];
    let log = '';
    child.stderr.on('data', (d) => {
        log += d;
        for (const m of String(d).matchAll(/"GET (\S+) HTTP/g)) requests.push(m[1]);
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`python3 -m http.server did not start:\n${log}`)), 10000);
        child.once('error', reject);
        exited.then((code) => reject(new Error(`python3 -m http.server exited (${code}):\n${log}`)));
        let said = '';
        child.stdout.on('data', (d) => {
            said += d;
            const m = /port (\d+) \(http/.exec(said);
            if (!m) return;
            clearTimeout(timer);
            resolve({
                url: `http://127.0.0.1:${m[1]}/`,
                requests,
                close: () => {
                    process.off('exit', stop);
                    child.kill();
                    return exited;
                },
            });
        });
    });
}
