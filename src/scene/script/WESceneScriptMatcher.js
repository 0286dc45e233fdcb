// The bounded matcher of scene scripts' regular expressions. The prelude loads it the first
// time a script matches, so a scene that never matches never pays for it. Evaluated on its own
// it is one function expression; the prelude calls it with what it captured before any script
// ran, and gets back the `exec` that every way of matching reaches. Code here runs after scene
// scripts and so uses nothing of the global object, no iteration protocol and no prototype
// method that a script could have replaced: only what `given` holds.
//
// The engine's own matcher backtracks and nothing stops it while it runs: the time limit is
// checked only between a script's steps. So a match runs there only when the pattern's shape
// bounds its work on this text (the ways it can match at one place, times the places, times
// the pattern's size) below what the engine does in a few milliseconds; any other match runs
// in the backtracking matcher here, written in JavaScript, where the script's time limit
// stops it like any loop. Both follow the language's rules, so a pattern means the same on
// either.
(function (given) {
    'use strict';
    const apply = given.apply;
    const defineProperty = given.defineProperty;
    const create = given.create;
    const ownKeys = given.ownKeys;
    const floor = given.floor;
    const min = given.min;
    const pow = given.pow;
    const list = given.list;
    const push = given.push;
    const dict = given.dict;
    const U8 = given.U8;
    const RegExpC = given.RegExpC;
    const RegExpProto = given.RegExpProto;
    const nativeExec = given.nativeExec;
    const nativeTest = given.nativeTest;
    const regExpSource = given.regExpSource;
    const flagGetters = given.flagGetters;
    const sIndexOf = given.sIndexOf;
    const sSlice = given.sSlice;
    const sCharCodeAt = given.sCharCodeAt;
    const sToUpper = given.sToUpper;
    const sToLower = given.sToLower;
    const fromCharCode = given.fromCharCode;
    const fromCodePoint = given.fromCodePoint;
    const TypeErrorC = given.TypeErrorC;
    const toLength = (v) => { v = +v; if (!(v > 0)) return 0; return v > 9007199254740991 ? 9007199254740991 : floor(v); };
    // What a native match may cost at most, in the units of `nativeCost`.
    const nativeWork = 2000000;
    const programs = dict();
    let programCount = 0;
    // A matcher of one character: a class, an escape, the dot or a letter under `i`, as a
    // pattern of that one atom, which no text of one character can make slow.
    function atom(text, flags) {
        const re = new RegExpC('^(?:' + text + ')$', flags);
        defineProperty(re, 'exec', { value: nativeExec });
        return { __proto__: null, re, ascii: new U8(128) };
    }
    function atomTest(a, c) {
        if (c < 128) {
            const known = a.ascii[c];
            if (known) return known === 1;
            const yes = apply(nativeTest, a.re, [fromCharCode(c)]);
            a.ascii[c] = yes ? 1 : 2;
            return yes;
        }
        return apply(nativeTest, a.re, [fromCodePoint(c)]);
    }

    // The parser: the pattern is known to be valid (the engine made the object), so it only
    // finds the structure; what one character matches is left to `atom`.
    function parsePattern(source, flags) {
        const unicode = apply(sIndexOf, flags, ['u']) >= 0 || apply(sIndexOf, flags, ['v']) >= 0;
        const sets = apply(sIndexOf, flags, ['v']) >= 0;
        let groupCount = 0;
        const names = dict();
        let hasNames = false;
        // Counts the capturing groups and notes the names first: a backreference may come first.
        for (let i = 0, inClass = 0; i < source.length; i++) {
            const c = source[i];
            if (c === '\\') { i++; continue; }
            if (inClass) { if (c === ']') inClass--; else if (c === '[' && sets) inClass++; continue; }
            if (c === '[') { inClass = 1; continue; }
            if (c === '(' ) {
                if (source[i + 1] !== '?') groupCount++;
                else if (source[i + 2] === '<' && source[i + 3] !== '=' && source[i + 3] !== '!') {
                    groupCount++;
                    hasNames = true;
                    const end = apply(sIndexOf, source, ['>', i]);
                    const name = apply(sSlice, source, [i + 3, end]);
                    if (!names[name]) names[name] = list();
                    push(names[name], groupCount);
                }
            }
        }
        let at = 0;
        let captured = 0;
        let size = 0;
        let backrefs = 0;
        const baseFlags = { __proto__: null, i: apply(sIndexOf, flags, ['i']) >= 0,
            m: apply(sIndexOf, flags, ['m']) >= 0, s: apply(sIndexOf, flags, ['s']) >= 0 };
        function atomFlags(f) { return (f.i ? 'i' : '') + (f.s ? 's' : '') + (sets ? 'v' : unicode ? 'u' : ''); }
        function node(type, fields) { size++; fields.type = type; return fields; }
        function disjunction(f) {
            const alternatives = list();
            push(alternatives, alternative(f));
            while (source[at] === '|') { at++; push(alternatives, alternative(f)); }
            return alternatives.length === 1 ? alternatives[0] : node('alt', { __proto__: null, alternatives });
        }
        function alternative(f) {
            const terms = list();
            while (at < source.length && source[at] !== '|' && source[at] !== ')') {
                const before = captured;
                const t = term(f);
                push(terms, quantified(t, before));
            }
            return node('seq', { __proto__: null, terms });
        }
        function quantifierAt() {
            const c = source[at];
            if (c === '*') return [1, 0, Infinity];
            if (c === '+') return [1, 1, Infinity];
            if (c === '?') return [1, 0, 1];
            if (c !== '{') return null;
            let j = at + 1;
            let low = '';
            while (source[j] >= '0' && source[j] <= '9') low += source[j++];
            if (low === '') return null;
            let high = low;
            if (source[j] === ',') {
                j++;
                high = '';
                while (source[j] >= '0' && source[j] <= '9') high += source[j++];
                if (high === '') high = 'Infinity';
            }
            if (source[j] !== '}') return null;
            return [j - at + 1, +low, high === 'Infinity' ? Infinity : +high];
        }
        function quantified(t, before) {
            const q = quantifierAt();
            if (!q) return t;
            at += q[0];
            let greedy = true;
            if (source[at] === '?') { greedy = false; at++; }
            return node('rep', { __proto__: null, body: t, min: q[1], max: q[2], greedy, from: before + 1,
                to: captured });
        }
        function classEnd(i) {
            let depth = 0;
            for (; i < source.length; i++) {
                const c = source[i];
                if (c === '\\') { i++; continue; }
                if (c === '[' && (sets || depth === 0)) { depth++; continue; }
                if (c === ']' && --depth === 0) return i + 1;
            }
            return source.length;
        }
        function term(f) {
            const c = source[at];
            if (c === '^') { at++; return node('bol', { __proto__: null, multiline: f.m }); }
            if (c === '$') { at++; return node('eol', { __proto__: null, multiline: f.m }); }
            if (c === '(') return group(f);
            if (c === '[') {
                const end = classEnd(at);
                const text = apply(sSlice, source, [at, end]);
                at = end;
                return node('atom', { __proto__: null, test: atom(text, atomFlags(f)) });
            }
            if (c === '.') { at++; return node('atom', { __proto__: null, test: atom('.', atomFlags(f)) }); }
            if (c === '\\') return escape(f);
            // A letter; a surrogate pair is one under `u`.
            let width = 1;
            let code = apply(sCharCodeAt, source, [at]);
            if (unicode && code >= 0xD800 && code <= 0xDBFF) {
                const low = apply(sCharCodeAt, source, [at + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) { code = (code - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000; width = 2; }
            }
            const text = apply(sSlice, source, [at, at + width]);
            at += width;
            if (f.i) return node('atom', { __proto__: null, test: atom(text, atomFlags(f)) });
            return node('char', { __proto__: null, code });
        }
        function group(f) {
            at++;
            let kind = 'plain';
            let index = 0;
            let inner = f;
            if (source[at] === '?') {
                const c = source[at + 1];
                if (c === ':') { at += 2; kind = 'plain'; }
                else if (c === '=' || c === '!') { at += 2; kind = c === '=' ? 'ahead' : 'notAhead'; }
                else if (c === '<' && (source[at + 2] === '=' || source[at + 2] === '!')) {
                    kind = source[at + 2] === '=' ? 'behind' : 'notBehind';
                    at += 3;
                } else if (c === '<') {
                    at = apply(sIndexOf, source, ['>', at]) + 1;
                    kind = 'capture';
                } else {
                    // Modifiers: (?ims-ims:…)
                    inner = { __proto__: null, i: f.i, m: f.m, s: f.s };
                    let on = true;
                    at++;
                    while (at < source.length && source[at] !== ':') {
                        const m = source[at++];
                        if (m === '-') on = false;
                        else inner[m] = on;
                    }
                    at++;
                }
            } else {
                kind = 'capture';
            }
            if (kind === 'capture') index = ++captured;
            const body = disjunction(inner);
            at++;  // ')'
            if (kind === 'capture') return node('group', { __proto__: null, index, body });
            if (kind === 'plain') return node('group', { __proto__: null, index: 0, body });
            return node('look', { __proto__: null, body, behind: kind === 'behind' || kind === 'notBehind',
                negative: kind === 'notAhead' || kind === 'notBehind' });
        }
        function escape(f) {
            const c = source[at + 1];
            if (c === 'b' || c === 'B') {
                at += 2;
                return node('word', { __proto__: null, negative: c === 'B', test: atom('\\w', atomFlags(f)) });
            }
            if (c >= '1' && c <= '9') {
                let j = at + 1;
                let digits = '';
                while (source[j] >= '0' && source[j] <= '9') digits += source[j++];
                if (unicode || +digits <= groupCount) {
                    at = j;
                    backrefs++;
                    return node('back', { __proto__: null, groups: [+digits], ignoreCase: f.i });
                }
            }
            if (c === 'k' && (unicode || hasNames) && source[at + 2] === '<') {
                const end = apply(sIndexOf, source, ['>', at]);
                const name = apply(sSlice, source, [at + 3, end]);
                at = end + 1;
                backrefs++;
                return node('back', { __proto__: null, groups: names[name] || list(), ignoreCase: f.i });
            }
            // One character's escape, as long as the language makes it.
            let end = at + 2;
            if (c === 'c' && ((source[at + 2] >= 'A' && source[at + 2] <= 'Z') || (source[at + 2] >= 'a' && source[at + 2] <= 'z'))) end = at + 3;
            else if (c === 'x') end = at + 4;
            else if (c === 'u' && source[at + 2] === '{') end = apply(sIndexOf, source, ['}', at]) + 1;
            else if (c === 'u') {
                end = at + 6;
                if (unicode && source[at + 6] === '\\' && source[at + 7] === 'u') {
                    const high = +('0x' + apply(sSlice, source, [at + 2, at + 6]));
                    const low = +('0x' + apply(sSlice, source, [at + 8, at + 12]));
                    if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) end = at + 12;
                }
            } else if ((c === 'p' || c === 'P') && unicode) end = apply(sIndexOf, source, ['}', at]) + 1;
            else if (c >= '0' && c <= '7' && !unicode) {
                while (end < at + 4 && source[end] >= '0' && source[end] <= '7') end++;
            }
            const text = apply(sSlice, source, [at, end]);
            at = end;
            // A letter written as an escape is that letter: its first character is known.
            const letter = escapedLetter(text);
            if (letter >= 0 && !f.i) return node('char', { __proto__: null, code: letter });
            return node('atom', { __proto__: null, test: atom(text, atomFlags(f)) });
        }
        function escapedLetter(text) {
            const c = text[1];
            const named = { __proto__: null, t: 9, n: 10, v: 11, f: 12, r: 13 };
            if (text.length === 2 && named[c] !== undefined) return named[c];
            if ((c === 'x' && text.length === 4) || (c === 'u' && text.length === 6)) {
                const code = +('0x' + apply(sSlice, text, [2]));
                return code === code && (!unicode || code < 0xD800 || code > 0xDFFF) ? code : -1;
            }
            // An identity escape of punctuation.
            if (text.length === 2 && apply(sIndexOf, '^$\\.*+?()[]{}|/-,:=!<>#&~%@;"\'`', [c]) >= 0)
                return apply(sCharCodeAt, c, [0]);
            return -1;
        }
        const tree = disjunction(baseFlags);
        const names2 = hasNames ? names : null;
        return { __proto__: null, tree, groupCount, names: names2, size, backrefs, unicode };
    }

    // What trying a part at one place can cost on a text of n characters: the ways it can
    // match there (each makes whatever follows run again), the steps it takes to find them
    // all, and the most characters it takes. A repetition of one character backtracks one
    // count at a time; alternatives that cannot start alike let one through.
    function shape(t, n) {
        switch (t.type) {
        case 'char': case 'atom': return [1, 1, 2];
        case 'bol': case 'eol': case 'word': return [1, 1, 0];
        case 'back': return [1, n + 1, n];
        case 'group': return shape(t.body, n);
        case 'look': return [1, shape(t.body, n)[1], 0];
        case 'seq': {
            let ways = 1, work = 0, length = 0;
            for (let k = t.terms.length - 1; k >= 0; k--) {
                const s = shape(t.terms[k], n);
                work = s[1] + s[0] * work;
                ways *= s[0];
                length = min(length + s[2], n);
            }
            return [ways, work + 1, length];
        }
        case 'alt': {
            let ways = 0, most = 0, work = 0, dearest = 0, length = 0;
            for (let k = 0; k < t.alternatives.length; k++) {
                const s = shape(t.alternatives[k], n);
                ways += s[0];
                work += s[1];
                if (s[0] > most) most = s[0];
                if (s[1] > dearest) dearest = s[1];
                if (s[2] > length) length = s[2];
            }
            if (disjoint(t)) return [most, dearest + t.alternatives.length, length];
            return [ways, work, length];
        }
        case 'rep': {
            const inner = shape(t.body, n);
            const ways = inner[0], work = inner[1], length = inner[2];
            // Past the fewest, every pass takes a character.
            const most = length === 0 ? t.min : min(t.max, t.min + n);
            if (ways === 1) return [most - t.min + 1, (most + 1) * work, min(most * length, n)];
            const all = pow(ways, most + 1) / (ways - 1);
            return [all, all * work, min(most * length, n)];
        }
        }
        return [Infinity, Infinity, n];
    }
    // The characters a part can start with: the ASCII ones as a bitmap, and whether others
    // may; none when it can match nothing at all first (or that is not known).
    function firstOf(t) {
        if (t.type === 'char') {
            const bits = new U8(128);
            if (t.code < 128) bits[t.code] = 1;
            return { __proto__: null, bits, other: t.code >= 128 };
        }
        if (t.type === 'atom') {
            const bits = new U8(128);
            for (let c = 0; c < 128; c++) bits[c] = atomTest(t.test, c) ? 1 : 0;
            return { __proto__: null, bits, other: true };
        }
        if (t.type === 'group') return firstOf(t.body);
        if (t.type === 'seq') return t.terms.length ? firstOf(t.terms[0]) : null;
        if (t.type === 'rep') return t.min > 0 ? firstOf(t.body) : null;
        return null;
    }
    function disjoint(t) {
        if (t.disjoint !== undefined) return t.disjoint;
        const firsts = list();
        let verdict = true;
        for (let k = 0; k < t.alternatives.length && verdict; k++) {
            const f = firstOf(t.alternatives[k]);
            if (!f) verdict = false;
            for (let q = 0; q < firsts.length && verdict; q++) {
                if (f.other && firsts[q].other) verdict = false;
                for (let c = 0; c < 128 && verdict; c++) if (f.bits[c] && firsts[q].bits[c]) verdict = false;
            }
            push(firsts, f);
        }
        t.disjoint = verdict;
        return verdict;
    }
    // A pattern that can match only at the text's start (`^` without `m` first in every
    // alternative) is tried there alone.
    function anchored(t) {
        if (t.type === 'bol') return !t.multiline;
        if (t.type === 'group') return anchored(t.body);
        if (t.type === 'seq') return t.terms.length > 0 && anchored(t.terms[0]);
        if (t.type === 'alt') {
            for (let k = 0; k < t.alternatives.length; k++) if (!anchored(t.alternatives[k])) return false;
            return true;
        }
        return false;
    }
    function nativeCost(program, n, sticky) {
        return (sticky || anchored(program.tree) ? 1 : n + 1) * shape(program.tree, n)[1];
    }

    // The matcher: a backtracking machine over the tree, with its own stack, so a long text
    // makes no deep recursion; every assignment to a capture or a counter is logged, and undone
    // when a choice is taken back.
    function matcher(program, text) {
        const unicode = program.unicode;
        const caps = list();
        for (let k = 0; k < 2 * (program.groupCount + 1); k++) caps[k] = -1;
        const trail = list();
        function set(k, v) { push(trail, k); push(trail, caps[k]); caps[k] = v; }
        function undo(to) {
            while (trail.length > to) {
                const v = trail[trail.length - 1];
                const k = trail[trail.length - 2];
                trail.length -= 2;
                caps[k] = v;
            }
        }
        const len = text.length;
        // The character after (dir 1) or before (dir -1) pos, and its width.
        let width = 1;
        function charAt(pos, dir) {
            if (dir > 0) {
                if (pos >= len) return -1;
                const c = apply(sCharCodeAt, text, [pos]);
                width = 1;
                if (unicode && c >= 0xD800 && c <= 0xDBFF && pos + 1 < len) {
                    const d = apply(sCharCodeAt, text, [pos + 1]);
                    if (d >= 0xDC00 && d <= 0xDFFF) { width = 2; return (c - 0xD800) * 0x400 + (d - 0xDC00) + 0x10000; }
                }
                return c;
            }
            if (pos <= 0) return -1;
            const c = apply(sCharCodeAt, text, [pos - 1]);
            width = 1;
            if (unicode && c >= 0xDC00 && c <= 0xDFFF && pos - 2 >= 0) {
                const h = apply(sCharCodeAt, text, [pos - 2]);
                if (h >= 0xD800 && h <= 0xDBFF) { width = 2; return (h - 0xD800) * 0x400 + (c - 0xDC00) + 0x10000; }
            }
            return c;
        }
        function isLine(c) { return c === 10 || c === 13 || c === 0x2028 || c === 0x2029; }
        function canonical(c) {
            const s = fromCodePoint(c);
            if (unicode) return apply(sToLower, apply(sToUpper, s, []), []);
            const u = apply(sToUpper, s, []);
            if (u.length !== 1) return s;
            if (c >= 128 && apply(sCharCodeAt, u, [0]) < 128) return s;
            return u;
        }
        // Continuations are a linked list of (node, index in it, direction, next); the stack
        // holds choices: [continuation, pos, trail length, kind data].
        function run(t, pos, dir, next) {
            // Returns the end position or -1; `next` is what must follow (a frame list).
            const stack = list();
            let k = { __proto__: null, t, step: 0, dir, next, loop: null };
            for (;;) {
                let ok = true;
                if (k === null) return pos;
                const node = k.t;
                switch (node.type) {
                case 'char': {
                    const c = charAt(pos, k.dir);
                    if (c === node.code) { pos += k.dir * width; k = k.next; } else ok = false;
                    break;
                }
                case 'atom': {
                    const c = charAt(pos, k.dir);
                    if (c >= 0 && atomTest(node.test, c)) { pos += k.dir * width; k = k.next; } else ok = false;
                    break;
                }
                case 'bol':
                    if (pos === 0 || (node.multiline && isLine(apply(sCharCodeAt, text, [pos - 1])))) k = k.next;
                    else ok = false;
                    break;
                case 'eol':
                    if (pos === len || (node.multiline && isLine(apply(sCharCodeAt, text, [pos])))) k = k.next;
                    else ok = false;
                    break;
                case 'word': {
                    const a = pos > 0 && atomTest(node.test, apply(sCharCodeAt, text, [pos - 1]));
                    const b = pos < len && atomTest(node.test, apply(sCharCodeAt, text, [pos]));
                    if ((a !== b) !== node.negative) k = k.next; else ok = false;
                    break;
                }
                case 'back': {
                    let g = -1;
                    for (let q = 0; q < node.groups.length; q++)
                        if (caps[2 * node.groups[q]] >= 0) { g = node.groups[q]; break; }
                    if (g < 0) { k = k.next; break; }
                    const s = caps[2 * g], e = caps[2 * g + 1];
                    const n = e - s;
                    const from = k.dir > 0 ? pos : pos - n;
                    if (from < 0 || from + n > len) { ok = false; break; }
                    for (let q = 0; q < n && ok; q++) {
                        const x = apply(sCharCodeAt, text, [s + q]);
                        const y = apply(sCharCodeAt, text, [from + q]);
                        if (x !== y && !(node.ignoreCase && canonical(x) === canonical(y))) ok = false;
                    }
                    if (ok) { pos = k.dir > 0 ? pos + n : pos - n; k = k.next; }
                    break;
                }
                case 'group': {
                    let after = k.next;
                    if (node.index)
                        after = { __proto__: null, t: { __proto__: null, type: 'close', index: node.index, at: pos },
                            step: 0, dir: k.dir, next: after, loop: null };
                    k = { __proto__: null, t: node.body, step: 0, dir: k.dir, next: after, loop: null };
                    break;
                }
                case 'close': {
                    // Matched backwards, a group closes at its start.
                    set(2 * node.index, k.dir > 0 ? node.at : pos);
                    set(2 * node.index + 1, k.dir > 0 ? pos : node.at);
                    k = k.next;
                    break;
                }
                case 'look': {
                    const mark = trail.length;
                    const end = run(node.body, pos, node.behind ? -1 : 1, null);
                    if ((end >= 0) === !node.negative) {
                        if (node.negative) undo(mark);
                        k = k.next;
                    } else {
                        undo(mark);
                        ok = false;
                    }
                    break;
                }
                case 'seq': {
                    const n = node.terms.length;
                    if (n === 0) { k = k.next; break; }
                    // The terms in the direction of matching, each followed by the rest.
                    let chain = k.next;
                    for (let q = 0; q < n; q++) {
                        const term = node.terms[k.dir > 0 ? n - 1 - q : q];
                        chain = { __proto__: null, t: term, step: 0, dir: k.dir, next: chain, loop: null };
                    }
                    k = chain;
                    break;
                }
                case 'alt': {
                    const step = k.step;
                    if (step + 1 < node.alternatives.length)
                        push(stack, [{ __proto__: null, t: node, step: step + 1, dir: k.dir, next: k.next, loop: null },
                            pos, trail.length]);
                    k = { __proto__: null, t: node.alternatives[step], step: 0, dir: k.dir, next: k.next, loop: null };
                    break;
                }
                case 'rep': {
                    // k.step: passes made; k.loop: where the last pass began.
                    const count = k.step;
                    if (k.loop !== null && pos === k.loop && count > node.min) { ok = false; break; }
                    const again = { __proto__: null, t: node, step: count + 1, dir: k.dir, next: k.next, loop: null };
                    const passFrame = { __proto__: null, t: { __proto__: null, type: 'pass', rep: again }, step: 0,
                        dir: k.dir, next: null, loop: null };
                    const pass = { __proto__: null, t: node.body, step: 0, dir: k.dir, next: passFrame, loop: null };
                    if (count < node.min) {
                        resetCaptures(node);
                        again.loop = pos;
                        k = pass;
                    } else if (count >= node.max) {
                        k = k.next;
                    } else if (node.greedy) {
                        push(stack, [k.next, pos, trail.length]);
                        resetCaptures(node);
                        again.loop = pos;
                        k = pass;
                    } else {
                        push(stack, [{ __proto__: null, t: { __proto__: null, type: 'start', rep: node, again, pass },
                            step: 0, dir: k.dir, next: null, loop: null }, pos, trail.length]);
                        k = k.next;
                    }
                    break;
                }
                case 'start': {
                    resetCaptures(node.rep);
                    node.again.loop = pos;
                    k = node.pass;
                    break;
                }
                case 'pass': {
                    const again = node.rep;
                    k = { __proto__: null, t: again.t, step: again.step, dir: again.dir, next: again.next,
                        loop: again.loop };
                    break;
                }
                }
                if (ok) continue;
                if (stack.length === 0) return -1;
                const choice = stack[stack.length - 1];
                stack.length = stack.length - 1;
                k = choice[0];
                pos = choice[1];
                undo(choice[2]);
            }
        }
        function resetCaptures(rep) {
            for (let g = rep.from; g <= rep.to; g++) {
                if (caps[2 * g] !== -1) set(2 * g, -1);
                if (caps[2 * g + 1] !== -1) set(2 * g + 1, -1);
            }
        }
        return function (start) {
            for (let k = 0; k < caps.length; k++) caps[k] = -1;
            trail.length = 0;
            const end = run(program.tree, start, 1, null);
            if (end < 0) return null;
            caps[0] = start;
            caps[1] = end;
            return caps;
        };
    }


    function programFor(source, flags) {
        const key = flags + '/' + source;
        let program = programs[key];
        if (program) return program;
        if (programCount >= 256) {
            const names = ownKeys(programs);
            for (let k = 0; k < names.length; k++) delete programs[names[k]];
            programCount = 0;
        }
        program = parsePattern(source, flags);
        program.flags = flags;
        program.length = -1;
        program.native = false;
        programs[key] = program;
        programCount++;
        return program;
    }
    function flagsOf(re) {
        let flags = '';
        for (let k = 0; k < flagGetters.length; k++) if (apply(flagGetters[k][1], re, [])) flags += flagGetters[k][0];
        return flags;
    }
    function hasFlag(flags, letter) { return apply(sIndexOf, flags, [letter]) >= 0; }
    // Own data properties, whatever a script put on the prototypes.
    function put(o, k, v) { defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true }); }

    return function exec(re, string) {
        if (re === RegExpProto || typeof re !== 'object' || re === null)
            throw new TypeErrorC('RegExp.prototype.exec requires that this be a RegExp object');
        // Throws for an object that is no regular expression.
        const source = apply(regExpSource, re, []);
        const program = programFor(source, flagsOf(re));
        const flags = program.flags;
        const text = `${string}`;
        const global = hasFlag(flags, 'g'), sticky = hasFlag(flags, 'y');
        let lastIndex = toLength(re.lastIndex);
        if (!global && !sticky) lastIndex = 0;
        if (program.length !== text.length) {
            program.length = text.length;
            program.native = nativeCost(program, text.length, sticky) <= nativeWork;
        }
        if (program.native) return apply(nativeExec, re, [text]);
        if (lastIndex > text.length) {
            if (global || sticky) re.lastIndex = 0;
            return null;
        }
        let caps = null;
        const matchAt = matcher(program, text);
        for (let start = lastIndex; start <= text.length;) {
            caps = matchAt(start);
            if (caps || sticky) break;
            start += program.unicode && start + 1 < text.length &&
                apply(sCharCodeAt, text, [start]) >= 0xD800 && apply(sCharCodeAt, text, [start]) <= 0xDBFF &&
                apply(sCharCodeAt, text, [start + 1]) >= 0xDC00 && apply(sCharCodeAt, text, [start + 1]) <= 0xDFFF
                ? 2 : 1;
        }
        if (!caps) {
            if (global || sticky) re.lastIndex = 0;
            return null;
        }
        if (global || sticky) re.lastIndex = caps[1];
        const result = [];
        put(result, 'index', caps[0]);
        put(result, 'input', text);
        for (let g = 0; g <= program.groupCount; g++)
            put(result, g, caps[2 * g] >= 0 ? apply(sSlice, text, [caps[2 * g], caps[2 * g + 1]]) : undefined);
        const names = program.names ? ownKeys(program.names) : null;
        let groups;
        if (names) {
            groups = create(null);
            for (let k = 0; k < names.length; k++) {
                const indices = program.names[names[k]];
                groups[names[k]] = undefined;
                for (let q = 0; q < indices.length; q++)
                    if (caps[2 * indices[q]] >= 0) { groups[names[k]] = result[indices[q]]; break; }
            }
        }
        put(result, 'groups', groups);
        if (hasFlag(flags, 'd')) {
            const indices = [];
            for (let g = 0; g <= program.groupCount; g++)
                put(indices, g, caps[2 * g] >= 0 ? [caps[2 * g], caps[2 * g + 1]] : undefined);
            let indexGroups;
            if (names) {
                indexGroups = create(null);
                for (let k = 0; k < names.length; k++) {
                    const listed = program.names[names[k]];
                    indexGroups[names[k]] = undefined;
                    for (let q = 0; q < listed.length; q++)
                        if (caps[2 * listed[q]] >= 0) { indexGroups[names[k]] = indices[listed[q]]; break; }
                }
            }
            put(indices, 'groups', indexGroups);
            put(result, 'indices', indices);
        }
        return result;
    };
})
