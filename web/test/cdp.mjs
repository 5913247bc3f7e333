// SPDX-License-Identifier: MIT
// Headless Chromium driven over the DevTools protocol, through the pipe
// Chromium opens with --remote-debugging-pipe (file descriptors 3 and 4:
// JSON messages, each ended by a NUL byte).  No browser download, no
// WebSocket, no package beyond Node.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The browser to run: $CHROMIUM, else chromium (Debian's) or chrome on PATH.
export function findChromium() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no Chromium found: install Debian\'s chromium (scripts/deps) or set CHROMIUM');
}

export async function launch(extraArgs = []) {
    const profile = mkdtempSync(join(tmpdir(), 'karven-web-'));
    const args = [
        '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-default-browser-check',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-default-apps', '--disable-extensions', '--mute-audio',
        // Any host but this machine fails at once, so a stray request shows
        // up in the test instead of waiting on the network.
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
        `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--window-size=1100,900',
        ...extraArgs,
    ];
    // The sandbox cannot run as root; users are not root, and keep it.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const started = new Promise((resolve, reject) => {
        child.once('spawn', resolve);
        child.once('error', (e) => reject(new Error(`starting chromium: ${e.message}`)));
    });
    await started;
    // Not left behind when the test ends without closing it.
    const stop = () => child.kill('SIGKILL');
    process.once('exit', stop);
    child.once('exit', () => process.off('exit', stop));
    let stderr = '';
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const browser = new Browser(child, profile, () => stderr);
    await browser.send('Browser.getVersion');
    return browser;
}

class Browser {
    constructor(child, profile, stderr) {
        this.child = child;
        this.profile = profile;
        this.stderr = stderr;
        this.nextId = 1;
        this.pending = new Map();
        this.listeners = [];
        this.exited = new Promise((resolve) => child.once('exit', resolve));
        this.exited.then(() => {
            for (const { reject } of this.pending.values()) reject(new Error(`chromium exited:\n${stderr()}`));
            this.pending.clear();
        });
        let buffer = '';
        child.stdio[4].on('data', (chunk) => {
            buffer += chunk.toString('utf8');
            let end;
            while ((end = buffer.indexOf('\0')) >= 0) {
                const msg = JSON.parse(buffer.slice(0, end));
                buffer = buffer.slice(end + 1);
                this.dispatch(msg);
            }
        });
    }

    dispatch(msg) {
        if (msg.id !== undefined) {
            const p = this.pending.get(msg.id);
            this.pending.delete(msg.id);
            if (!p) return;
            if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
            else p.resolve(msg.result);
            return;
        }
        for (const l of this.listeners) if (l.method === msg.method && l.session === msg.sessionId) l.fn(msg.params);
    }

    // A command's result; an error if Chromium answers none within 30 s.
    send(method, params = {}, sessionId = undefined) {
        const id = this.nextId++;
        this.child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending.delete(id);
                reject(new Error(`${method}: no answer from chromium in 30 s:\n${this.stderr()}`));
            }, 30000);
            const done = (f) => (v) => { clearTimeout(timer); f(v); };
            this.pending.set(id, { resolve: done(resolve), reject: done(reject), method });
        });
    }

    on(method, fn, session) {
        this.listeners.push({ method, fn, session });
    }

    // A new tab, attached; returns a Page.
    async newPage() {
        const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
        const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
        const page = new Page(this, sessionId, targetId);
        await page.init();
        return page;
    }

    async close() {
        try {
            await Promise.race([this.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
        } catch {
            // exited already
        }
        if (this.child.exitCode === null) this.child.kill('SIGKILL');
        await this.exited;
        // Chromium's helper processes may still be writing to the profile
        // for a moment after it exits; removing it is best effort.
        try {
            rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        } catch {
            // left in the temporary folder
        }
    }
}

class Page {
    constructor(browser, session, targetId) {
        this.browser = browser;
        this.session = session;
        this.targetId = targetId;
        this.requests = [];  // every URL the page asked for, workers and worklets included
        this.errors = [];    // uncaught exceptions and console errors
    }

    send(method, params) {
        return this.browser.send(method, params, this.session);
    }

    on(method, fn) {
        this.browser.on(method, fn, this.session);
    }

    async init() {
        this.on('Network.requestWillBeSent', (p) => this.requests.push(p.request.url));
        this.on('Runtime.exceptionThrown', (p) => this.errors.push(p.exceptionDetails.exception?.description || p.exceptionDetails.text));
        this.on('Runtime.consoleAPICalled', (p) => {
            if (p.type === 'error') this.errors.push(p.args.map((a) => a.value ?? a.description).join(' '));
        });
        this.on('Log.entryAdded', (p) => {
            if (p.entry.level === 'error') this.errors.push(`${p.entry.text} ${p.entry.url || ''}`.trim());
        });
        await Promise.all([this.send('Network.enable'), this.send('Page.enable'), this.send('Runtime.enable'), this.send('Log.enable')]);
    }

    async goto(url) {
        const loaded = new Promise((resolve) => this.on('Page.loadEventFired', resolve));
        const { errorText } = await this.send('Page.navigate', { url });
        if (errorText) throw new Error(`navigating to ${url}: ${errorText}`);
        await loaded;
    }

    // The value of an expression (awaited if it is a promise).
    async eval(expression, { gesture = false } = {}) {
        const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture: gesture });
        if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
        return r.result.value;
    }

    // Waits until the expression is truthy; returns its value.
    async waitFor(expression, { timeout = 15000, what = expression } = {}) {
        const until = Date.now() + timeout;
        for (;;) {
            const v = await this.eval(expression);
            if (v) return v;
            if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
            await new Promise((r) => setTimeout(r, 100));
        }
    }

    async setFiles(selector, files) {
        const { root } = await this.send('DOM.getDocument', { depth: 0 });
        const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        if (!nodeId) throw new Error(`no element ${selector}`);
        await this.send('DOM.setFileInputFiles', { nodeId, files });
    }

    async colorScheme(value) {
        await this.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value }] });
    }

    async close() {
        await this.browser.send('Target.closeTarget', { targetId: this.targetId });
    }

    async screenshot() {
        const { data } = await this.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
        return Buffer.from(data, 'base64');
    }
}
