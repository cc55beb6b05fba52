"""Speech made on this machine from Debian packages: many synthetic voices and
the few recorded human utterances packages ship.

Every utterance is stored at 32 kHz (16-bit, peak -3 dBFS) in one .npz per
source; the 16 kHz training resamples from there. Voices, languages and
variants in HELD_OUT never reach the training set: the evaluation (and the
quality tests, which speak with espeak-ng at test time) use them.
"""

import os
import random
import re
import subprocess
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from audio_io import read_wav_mono

RATE = 32000

# espeak-ng languages and variants spoken in training; the held-out ones are
# listed apart so the split is explicit.
ESPEAK_LANGUAGES = (
    "en", "en-us", "en-gb-x-rp", "en-029", "de", "fr", "es", "it", "pl", "cs", "ru", "fi", "da", "nb",
    "ro", "tr", "el", "bg", "hr", "sk", "lt", "lv", "et", "is", "ca", "eu", "id", "ms", "sw", "vi",
    "hi", "ta", "ar", "fa", "ka", "hy", "cy", "ga", "pt", "uk", "sr", "sl", "mk", "eo", "af", "cmn",
)
ESPEAK_VARIANTS = ("", "m1", "m2", "m3", "m5", "m6", "m7", "f1", "f2", "f3", "f5", "klatt", "klatt2",
                   "klatt3", "croak", "whisperf", "Annie", "Andy", "belinda", "benjamin", "grandma",
                   "john", "linda", "michel", "steph", "travis", "zac", "aunty", "boris", "edward")
FESTIVAL_VOICES = ("kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts", "upc_ca_ona_hts", "czech_dita",
                   "suo_fi_lj_diphone", "hy_fi_mv_diphone", "lp_diphone", "pc_diphone")
FLITE_VOICES = ("kal16", "rms", "slt")
RECORDED_SPEECH = "/usr/share/sounds/alsa"   # alsa-utils: one recorded human voice naming channels

# Kept out of training, for the evaluation.
HELD_OUT = {
    "espeak_languages": ("en-gb-scotland", "nl", "sv", "hu"),
    "espeak_variants": ("f4", "m4"),
    "festival_voices": ("czech_machac",),
    "flite_voices": ("awb",),
}

# The held-out voices the evaluation speaks with (language+variant).
EVAL_ESPEAK_VOICES = ("en-gb-scotland+f4", "nl+m4", "sv+f4", "hu+m4")

TEXT_SOURCES = "/usr/share/common-licenses"   # base-files: English prose on every Debian machine


def english_sentences(limit=4000):
    """Sentences of 4 to 24 words from the licence texts every Debian system
    has."""
    sentences = []
    for name in sorted(os.listdir(TEXT_SOURCES)):
        path = os.path.join(TEXT_SOURCES, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = re.sub(r"\s+", " ", f.read())
        for s in re.split(r"(?<=[.;:!?])\s+", text):
            s = re.sub(r"[^A-Za-z0-9,.;:!?' -]", " ", s).strip()
            words = s.split()
            if 4 <= len(words) <= 24 and sum(w.isalpha() for w in words) >= 0.7 * len(words):
                sentences.append(" ".join(words))
    uniq = sorted(set(sentences))
    random.Random(7).shuffle(uniq)
    return uniq[:limit]


_ONSETS = ("", "b", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z", "br", "st",
           "tr", "pl", "kr", "sh", "ch", "j")
_VOWELS = ("a", "e", "i", "o", "u", "a", "e", "o", "ai", "ei", "ou")
_CODAS = ("", "", "", "n", "s", "r", "l", "m", "t", "k")


def pseudo_sentence(rng):
    """Words of one to four syllables in Latin letters: every voice's own
    letter-to-sound rules turn them into speech of its language."""
    words = []
    for _ in range(rng.randint(4, 14)):
        words.append("".join(rng.choice(_ONSETS) + rng.choice(_VOWELS) + rng.choice(_CODAS)
                             for _ in range(rng.randint(1, 4))))
    return " ".join(words).capitalize() + rng.choice((".", ".", "?", "!", ","))


# Silence at the ends trimmed to 0.1 s, peak -3 dBFS.
_CONDITION = ("silence", "1", "0.02", "0.1%", "reverse", "silence", "1", "0.02", "0.1%", "reverse",
              "pad", "0.1", "0.1", "norm", "-3")


def _conditioned(path):
    """The synthesised file at 32 kHz, trimmed and normalised; then removed."""
    audio = read_wav_mono(path, RATE, _CONDITION)
    os.remove(path)
    return audio


def _espeak_job(args):
    voice, text, speed, pitch, folder, index = args
    raw = os.path.join(folder, f"e{index}.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return _conditioned(raw)


def _festival_job(args):
    voice, texts, folder, part = args
    script = os.path.join(folder, f"{voice}_{part}.scm")
    wavs = [os.path.join(folder, f"{voice}_{part}_{i}.wav") for i in range(len(texts))]
    with open(script, "w") as f:
        f.write(f"(voice_{voice})\n")
        for text, wav in zip(texts, wavs):
            clean = text.replace('"', "").replace("\\", "")
            f.write(f'(utt.save.wave (SynthText "{clean}") "{wav}" \'riff)\n')
    subprocess.run(["festival", "-b", script], check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=1800)
    out = []
    for wav in wavs:
        if os.path.exists(wav) and os.path.getsize(wav) > 1000:
            out.append(_conditioned(wav))
    return voice, out


def _flite_job(args):
    voice, text, folder, index = args
    raw = os.path.join(folder, f"f{voice}{index}.wav")
    subprocess.run(["flite", "-voice", voice, "-t", text, "-o", raw], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return _conditioned(raw)


def _espeak_voice(language, variant):
    return language if not variant else f"{language}+{variant}"


def _text_for(rng, language, english):
    if language.startswith("en") or rng.random() < 0.15:
        return rng.choice(english)
    return pseudo_sentence(rng)


def make_speech(folder, scale=1.0, jobs=6, seed=1, log=print):
    """Writes speech_<source>.npz (utterances as int16 arrays) into folder
    and returns their paths. `scale` sets how many utterances (1.0: about four
    hours of speech in all)."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    english = english_sentences()
    paths = {}
    with tempfile.TemporaryDirectory() as tmp, ProcessPoolExecutor(jobs) as pool:
        n_espeak = int(1800 * scale)
        args = []
        for i in range(n_espeak):
            language = rng.choice(ESPEAK_LANGUAGES)
            variant = rng.choice(ESPEAK_VARIANTS)
            args.append((_espeak_voice(language, variant), _text_for(rng, language, english),
                         rng.randint(110, 230), rng.randint(20, 80), tmp, i))
        paths["espeak"] = _store(folder, "espeak", list(pool.map(_espeak_job, args, chunksize=16)))
        log(f"speech: espeak-ng {n_espeak} utterances")

        per_voice = max(4, int(70 * scale))
        fargs = []
        for voice in FESTIVAL_VOICES:
            lang_english = voice.startswith(("kal", "ked", "cmu_us"))
            texts = [rng.choice(english) if lang_english or rng.random() < 0.2 else pseudo_sentence(rng)
                     for _ in range(per_voice)]
            # Split each voice over a few festival processes.
            for part in range(3):
                fargs.append((voice, texts[part::3], tmp, part))
        festival = [a for _, utts in pool.map(_festival_job, fargs) for a in utts]
        paths["festival"] = _store(folder, "festival", festival)
        log(f"speech: festival {len(festival)} utterances")

        largs = [(voice, rng.choice(english), tmp, i) for voice in FLITE_VOICES
                 for i in range(max(4, int(60 * scale)))]
        paths["flite"] = _store(folder, "flite", list(pool.map(_flite_job, largs, chunksize=8)))
        log(f"speech: flite {len(largs)} utterances")

    recorded = [read_wav_mono(os.path.join(RECORDED_SPEECH, f), RATE)
                for f in sorted(os.listdir(RECORDED_SPEECH)) if f != "Noise.wav" and f.endswith(".wav")]
    paths["recorded"] = _store(folder, "recorded", recorded)
    log(f"speech: recorded {len(recorded)} utterances")
    return paths


def _store(folder, name, utterances):
    path = os.path.join(folder, f"speech_{name}.npz")
    keep = [np.clip(np.round(u * 32767), -32768, 32767).astype(np.int16) for u in utterances if len(u) > RATE // 4]
    np.savez(path, *keep)
    return path


def load_speech(paths):
    """All utterances of the given .npz files as float32 arrays at 32 kHz."""
    out = []
    for path in paths:
        with np.load(path) as z:
            out.extend(z[k].astype(np.float32) / 32768.0 for k in z.files)
    return out


def eval_speech(folder, count=6, seed=99):
    """Utterances of the held-out voices (espeak-ng voices and variants,
    festival's and flite's held-out voices) at 32 kHz."""
    rng = random.Random(seed)
    english = english_sentences()[-200:]
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, voice in enumerate(EVAL_ESPEAK_VOICES * count):
            out.append(("espeak " + voice, _espeak_job((voice, rng.choice(english), 160, 50, tmp, 10000 + i))))
        for voice in HELD_OUT["festival_voices"]:
            _, utts = _festival_job((voice, [pseudo_sentence(rng) for _ in range(count)], tmp, 0))
            out.extend(("festival " + voice, u) for u in utts)
        for voice in HELD_OUT["flite_voices"]:
            out.extend(("flite " + voice, _flite_job((voice, rng.choice(english), tmp, 20000 + i)))
                       for i in range(count))
    return out
