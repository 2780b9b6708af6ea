// The page's own WebRTC peer, used when the host drives the web view's
// RTCPeerConnection instead of its native engine. It installs
// window.WebrtcPeer; every method is reached by one evaluated expression,
// and what the host reads back is text: bundles and status objects as JSON
// text, errors as thrown Errors with a message.
//
// One session per peer id, each with one peer connection and the data
// channel "api" (the offering side opens it), the texts received since the
// last drain, and the local ICE candidates. Descriptions go out as this
// peer's WebRTC made them.
(() => {
  "use strict";
  const root = typeof window !== "undefined" ? window : globalThis;

  const DEFAULT_STUN = [
    "stun:stun.l.google.com:19302",
    "stun:stun1.l.google.com:19302",
    "stun:stun.cloudflare.com:3478",
  ];
  const LABEL = "api";
  const ICE_WAIT_MS = 4000;
  // Texts kept per session; at the bound the session is closed instead of
  // texts being dropped, as the native engine does.
  const MAX_INBOX_BYTES = 64 * 1024 * 1024;
  // The limit a channel is assumed to have when the stack does not say.
  const DEFAULT_MAX_MESSAGE = 65536;
  // How long waitBufferedAmountLow waits before answering the last reading.
  const DRAIN_WAIT_MS = 10000;
  const DRAIN_POLL_MS = 20;

  const sessions = new Map(); // peer id -> session
  const iceSettings = new Map(); // peer id -> { stunUrl, forceStun }
  const encoder = new TextEncoder();
  const decoder = new TextDecoder("utf-8");

  const utf8Length = (text) => encoder.encode(text).length;

  // Code point order, which is the byte order of the texts' UTF-8.
  const byCodePoint = (a, b) => {
    const x = Array.from(a);
    const y = Array.from(b);
    for (let i = 0; i < Math.min(x.length, y.length); i++) {
      const d = x[i].codePointAt(0) - y[i].codePointAt(0);
      if (d !== 0) return d;
    }
    return x.length - y.length;
  };

  const idleStatus = () => ({
    hasSession: false,
    iceGathering: "none",
    iceConnection: "none",
    connection: "none",
    dtls: "none",
    dataChannel: "none",
    iceCount: 0,
    open: false,
    hasLocal: false,
    hasShare: false,
    hasRemote: false,
    hasRemoteShare: false,
  });

  const stateName = (value) => (typeof value === "string" && value ? value.toLowerCase() : "unspecified");

  const dtlsState = (pc) => {
    const sctp = pc.sctp || pc.sctpTransport;
    const transport = (sctp && (sctp.transport || sctp.dtlsTransport)) || null;
    if (transport && transport.state) return stateName(transport.state);
    const senders = typeof pc.getSenders === "function" ? pc.getSenders() : [];
    for (const sender of senders) {
      if (sender && sender.transport && sender.transport.state) return stateName(sender.transport.state);
    }
    return "unspecified";
  };

  const connectionGone = (pc) => pc.connectionState === "failed" || pc.connectionState === "closed";

  const isOpen = (s) => !!(s && s.open && s.channel && s.channel.readyState === "open" && !connectionGone(s.pc));

  const stopStream = (stream) => {
    if (!stream || typeof stream.getTracks !== "function") return;
    for (const track of stream.getTracks()) {
      try {
        track.stop();
      } catch (_) {
        // a track that is already gone
      }
    }
  };

  const close = (s) => {
    s.closed = true;
    s.open = false;
    stopStream(s.localStream);
    try {
      if (s.channel) s.channel.close();
    } catch (_) {
      // closing twice
    }
    try {
      s.pc.close();
    } catch (_) {
      // closing twice
    }
    s.gathered();
  };

  const forget = (id) => {
    const s = sessions.get(id);
    if (!s) return;
    sessions.delete(id);
    close(s);
  };

  const textOf = (data) => {
    if (typeof data === "string") return data;
    if (data instanceof ArrayBuffer) return decoder.decode(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return decoder.decode(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return String(data);
  };

  const wire = (s, channel) => {
    s.channel = channel;
    try {
      channel.binaryType = "arraybuffer";
    } catch (_) {
      // stacks without binaryType hand over bytes as they are
    }
    const mine = () => s.channel === channel && !s.closed;
    channel.onopen = () => {
      if (mine()) s.open = true;
    };
    channel.onclose = () => {
      if (mine()) s.open = false;
    };
    channel.onmessage = (event) => {
      if (!mine()) return;
      const text = textOf(event.data);
      s.inbox.push(text);
      s.inboxBytes += utf8Length(text);
      if (s.inboxBytes >= MAX_INBOX_BYTES) close(s);
    };
    if (channel.readyState === "open") s.open = true;
  };

  const newSession = (id) => {
    forget(id);
    const Rtc = root.RTCPeerConnection;
    if (typeof Rtc !== "function") throw new Error("this web view has no RTCPeerConnection");
    const settings = iceSettings.get(id) || { stunUrl: "", forceStun: false };
    const urls = settings.stunUrl ? [settings.stunUrl] : DEFAULT_STUN;
    const pc = new Rtc({ iceServers: [{ urls }] });
    const s = {
      pc,
      channel: null,
      open: false,
      closed: false,
      inbox: [],
      inboxBytes: 0,
      candidates: [],
      forceStun: settings.forceStun,
      localStream: null,
      remoteStream: null,
      remoteElement: null,
      gathered: () => {},
    };
    s.gathering = new Promise((resolve) => {
      s.gathered = resolve;
    });
    pc.onicecandidate = (event) => {
      const c = event && event.candidate;
      if (!c) {
        s.gathered();
        return;
      }
      if (!c.candidate) return;
      const record = { candidate: c.candidate };
      if (typeof c.sdpMid === "string") record.sdpMid = c.sdpMid;
      if (Number.isInteger(c.sdpMLineIndex)) record.sdpMLineIndex = c.sdpMLineIndex;
      s.candidates.push(record);
    };
    pc.onicegatheringstatechange = () => {
      if (pc.iceGatheringState === "complete") s.gathered();
    };
    pc.ontrack = (event) => {
      const stream = event.streams && event.streams[0];
      if (stream) s.remoteStream = stream;
      else if (typeof root.MediaStream === "function") s.remoteStream = new root.MediaStream([event.track]);
      // The call page asked for the peer's media before any arrived.
      if (s.remoteElement && s.remoteStream) play(s.remoteElement, s.remoteStream, false);
    };
    sessions.set(id, s);
    return s;
  };

  // Plays a stream in the page's element of that id (looked up each time:
  // the page may have rendered it again); this device's own media muted.
  const play = (elementId, stream, muted) => {
    const element = root.document && root.document.getElementById(elementId);
    if (!element) return;
    element.srcObject = stream;
    element.muted = muted;
    if (typeof element.play === "function") element.play().catch(() => {});
  };

  const waitGathering = (s) =>
    Promise.race([s.gathering, new Promise((resolve) => setTimeout(resolve, ICE_WAIT_MS))]);

  // Forcing STUN leaves direct host candidates out when others were found.
  const offeredCandidates = (s) => {
    if (!s.forceStun) return s.candidates;
    const others = s.candidates.filter((c) => !/\styp\s+host(\s|$)/.test(c.candidate));
    return others.length ? others : s.candidates;
  };

  const bundleOf = (s, type) => {
    const local = s.pc.localDescription;
    if (!local || typeof local.sdp !== "string") throw new Error("no local description");
    return JSON.stringify({ type, sdp: local.sdp, ice: offeredCandidates(s) });
  };

  const readBundle = (text, want) => {
    let b;
    try {
      b = JSON.parse(String(text).replace(/[\r\n]/g, ""));
    } catch (e) {
      throw new Error("bundle is not JSON: " + e.message);
    }
    if (!b || typeof b !== "object" || Array.isArray(b)) throw new Error("bundle is not an object");
    if (typeof b.type !== "string" || typeof b.sdp !== "string") throw new Error("bundle needs a type and an sdp");
    if (b.type.toLowerCase() !== want) throw new Error("expected a bundle of type " + want + ", got " + b.type);
    const ice = b.ice === undefined || b.ice === null ? [] : b.ice;
    if (!Array.isArray(ice)) throw new Error("bundle ice is not a list");
    for (const c of ice) {
      if (!c || typeof c !== "object" || typeof c.candidate !== "string") {
        throw new Error("bundle ice entry without a candidate");
      }
    }
    return { sdp: b.sdp, ice };
  };

  const addCandidates = async (pc, ice) => {
    for (const c of ice) {
      if (!c.candidate) continue;
      const init = { candidate: c.candidate };
      if (typeof c.sdpMid === "string") init.sdpMid = c.sdpMid;
      if (Number.isInteger(c.sdpMLineIndex)) init.sdpMLineIndex = c.sdpMLineIndex;
      if (init.sdpMid === undefined && init.sdpMLineIndex === undefined) init.sdpMLineIndex = 0;
      await pc.addIceCandidate(init);
    }
  };

  const session = (id) => sessions.get(String(id));

  const WebrtcPeer = {
    async createOffer(id) {
      id = String(id);
      const s = newSession(id);
      wire(s, s.pc.createDataChannel(LABEL));
      const offer = await s.pc.createOffer();
      await s.pc.setLocalDescription(offer);
      await waitGathering(s);
      return bundleOf(s, "offer");
    },

    async acceptOffer(offerJson, id) {
      id = String(id);
      const offer = readBundle(offerJson, "offer");
      const s = newSession(id);
      s.pc.ondatachannel = (event) => {
        if (!s.closed) wire(s, event.channel);
      };
      await s.pc.setRemoteDescription({ type: "offer", sdp: offer.sdp });
      await addCandidates(s.pc, offer.ice);
      const answer = await s.pc.createAnswer();
      await s.pc.setLocalDescription(answer);
      await waitGathering(s);
      return bundleOf(s, "answer");
    },

    async acceptAnswer(answerJson, id) {
      const s = session(id);
      if (!s) throw new Error("no local session - create an offer first");
      const answer = readBundle(answerJson, "answer");
      const state = s.pc.signalingState;
      if (state !== "have-local-offer") {
        const remote = s.pc.remoteDescription;
        if (remote && remote.sdp === answer.sdp) throw new Error("answer already applied (same sdp)");
        throw new Error("InvalidStateError: wrong state for an answer: " + state);
      }
      await s.pc.setRemoteDescription({ type: "answer", sdp: answer.sdp });
      await addCandidates(s.pc, answer.ice);
      return "ok";
    },

    setPeerIce(id, stunUrl, forceStun) {
      iceSettings.set(String(id), { stunUrl: stunUrl ? String(stunUrl) : "", forceStun: forceStun === true });
      return "ok";
    },

    status(id) {
      const s = session(id);
      if (!s) return JSON.stringify(idleStatus());
      const out = idleStatus();
      out.hasSession = true;
      out.dataChannel = isOpen(s) ? "open" : s.channel ? "connecting" : "none";
      out.iceCount = s.candidates.length;
      out.open = isOpen(s);
      out.hasLocal = !!s.localStream;
      out.hasRemote = !!s.remoteStream;
      // A stack that throws on any of these still gets a JSON answer.
      const read = (f) => {
        try {
          return f();
        } catch (_) {
          return "unspecified";
        }
      };
      out.iceGathering = read(() => stateName(s.pc.iceGatheringState));
      out.iceConnection = read(() => stateName(s.pc.iceConnectionState));
      out.connection = read(() => stateName(s.pc.connectionState));
      out.dtls = read(() => dtlsState(s.pc));
      return JSON.stringify(out);
    },

    // Throws at once unless the text was queued, so the host's 'ok' means
    // the text is on its way.
    send(text, id) {
      const s = session(id);
      if (!isOpen(s)) throw new Error("data channel is not open");
      text = String(text);
      if (text.length === 0) throw new Error("an empty text cannot be sent");
      const sctp = s.pc.sctp || s.pc.sctpTransport;
      const limit = sctp && Number.isFinite(sctp.maxMessageSize) && sctp.maxMessageSize > 0
        ? sctp.maxMessageSize
        : DEFAULT_MAX_MESSAGE;
      const size = utf8Length(text);
      if (size > limit) {
        throw new Error("a text of " + size + " bytes exceeds the channel's maximum message size of " + limit);
      }
      s.channel.send(text);
    },

    takeAllMessages() {
      const out = Object.create(null);
      for (const id of Array.from(sessions.keys()).sort(byCodePoint)) {
        const s = sessions.get(id);
        if (!s.inbox.length) continue;
        out[id] = s.inbox;
        s.inbox = [];
        s.inboxBytes = 0;
      }
      return JSON.stringify(out);
    },

    bufferedAmount(id) {
      const s = session(id);
      return s && s.channel && Number.isFinite(s.channel.bufferedAmount) ? s.channel.bufferedAmount : 0;
    },

    waitBufferedAmountLow(id, threshold) {
      const limit = Number(threshold);
      const started = Date.now();
      return new Promise((resolve) => {
        const check = () => {
          const amount = WebrtcPeer.bufferedAmount(id);
          const s = session(id);
          if (amount <= limit || !isOpen(s) || Date.now() - started >= DRAIN_WAIT_MS) {
            resolve(amount);
            return;
          }
          setTimeout(check, DRAIN_POLL_MS);
        };
        check();
      });
    },

    reset(id) {
      forget(String(id));
    },

    adoptSession(oldId, newId) {
      oldId = String(oldId);
      newId = String(newId);
      if (oldId === newId) return "ok";
      const s = sessions.get(oldId);
      if (!s) return "ok";
      sessions.delete(oldId);
      forget(newId);
      sessions.set(newId, s);
      if (!iceSettings.has(newId) && iceSettings.has(oldId)) iceSettings.set(newId, iceSettings.get(oldId));
      return "ok";
    },

    async startMicCam(constraints, id) {
      const devices = root.navigator && root.navigator.mediaDevices;
      if (!devices || typeof devices.getUserMedia !== "function") throw new Error("no media devices in this web view");
      const s = session(id);
      const stream = await devices.getUserMedia({ audio: true, video: !!(constraints && constraints.video) });
      if (s) {
        stopStream(s.localStream);
        s.localStream = stream;
        for (const track of stream.getTracks()) s.pc.addTrack(track, stream);
      } else {
        stopStream(stream);
        throw new Error("no session for this peer");
      }
      return "ok";
    },

    stopMedia(id) {
      const s = session(id);
      if (!s || !s.localStream) return "ok";
      const tracks = s.localStream.getTracks();
      stopStream(s.localStream);
      s.localStream = null;
      if (typeof s.pc.getSenders === "function") {
        for (const sender of s.pc.getSenders()) {
          if (sender.track && tracks.includes(sender.track)) s.pc.removeTrack(sender);
        }
      }
      return "ok";
    },

    attach(elementId, which, id) {
      const s = session(id);
      if (!s) throw new Error("no session for this peer");
      if (which !== "local" && which !== "remote") throw new Error("no " + which + " stream");
      const element = root.document && root.document.getElementById(String(elementId));
      if (!element) throw new Error("no element " + elementId);
      if (which === "remote") {
        // The peer's media may come later than the call: the element is
        // kept and plays them once their track arrives.
        s.remoteElement = String(elementId);
        if (s.remoteStream) play(s.remoteElement, s.remoteStream, false);
        return "ok";
      }
      if (!s.localStream) throw new Error("no local stream");
      play(String(elementId), s.localStream, true);
      return "ok";
    },
  };

  root.WebrtcPeer = WebrtcPeer;
})();
