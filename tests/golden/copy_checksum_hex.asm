;---------------------------------------------------------
; Disassembled with Zendrik 0.1 by Tolvane
; Date: *
; Time: *
;---------------------------------------------------------

.org	9D95h

 PUSH AF		;F5
 PUSH BC		;C5
 PUSH DE		;D5
 PUSH HL		;E5
 LD HL,$9DC2		;21C29D
 LD DE,$C000		;1100C0
 LD BC,$0020		;012000
 LDIR		;EDB0
 LD HL,$C000		;2100C0
 LD B,$20		;0620
 XOR A		;AF
 ADD A,(HL)		;86
 INC HL		;23
 DJNZ $FC		;10FC
 NEG		;ED44
 LD	IX,$C100		;DD2100C1
 LD (IX+$00),A		;DD7700
 SET 00,(IX+$01)		;DDCB01C6
 POP HL		;E1
 POP DE		;D1
 POP BC		;C1
 POP AF		;F1
 RET		;C9

.end
