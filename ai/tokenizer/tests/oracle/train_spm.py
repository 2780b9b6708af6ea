#!/usr/bin/python3
# Trains a small SentencePiece BPE model on a text file and prints its pieces,
# scores and kinds as JSON (test use only).
#   train_spm.py CORPUS VOCAB_SIZE OUT_DIR
import json
import sys

import sentencepiece as spm

corpus, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
spm.SentencePieceTrainer.train(
    input=corpus, model_prefix=out + "/spm", vocab_size=size, model_type="bpe", byte_fallback=True,
    normalization_rule_name="identity", character_coverage=1.0, bos_id=1, eos_id=2, unk_id=0,
    split_digits=True, minloglevel=2)
sp = spm.SentencePieceProcessor(model_file=out + "/spm.model")
pieces, scores, types = [], [], []
for i in range(sp.get_piece_size()):
    pieces.append(sp.id_to_piece(i))
    scores.append(sp.get_score(i))
    # The GGUF kinds: 1 normal, 2 unknown, 3 control, 6 byte.
    types.append(2 if sp.is_unknown(i) else 3 if sp.is_control(i) else 6 if sp.is_byte(i) else 1)
print(json.dumps({"tokens": pieces, "scores": scores, "types": types}))
