// SPDX-License-Identifier: MIT
// A static file server on 127.0.0.1 for the browser test; it records every
// request it is asked.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm', '.wav': 'audio/wav', '.png': 'image/png', '.json': 'application/json',
};

// Serves folder on a free port; resolves to { url, requests, close }.
export function serve(folder) {
    const requests = [];
    const server = createServer(async (req, res) => {
        requests.push(req.url);
        const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
        const file = join(folder, path.endsWith('/') ? `${path}index.html` : path);
        if (!file.startsWith(folder + sep)) {
            res.writeHead(403).end();
            return;
        }
        try {
            const body = await readFile(file);
            res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' }).end(body);
        } catch {
            res.writeHead(404).end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            resolve({
                url: `http://127.0.0.1:${server.address().port}/`,
                requests,
                close: () => new Promise((done) => server.close(done)),
            });
        });
    });
}
